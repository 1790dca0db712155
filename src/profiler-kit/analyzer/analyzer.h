#pragma once
// The analysis of profile files: opens a file (plain or encrypted), parses it by type and gives a result
// whose String is the summary.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "profiler-kit/analyzer/parsers/parsers.h"
#include "profiler-kit/collector/collector.h"
#include "profiler-kit/crypto/crypto.h"

namespace kemor::profiler_kit::analyzer {

using parsers::AnalysisResult;
using Logger = collector::Logger;

struct AnalyzerOptions {
  std::string EncryptionKey;  // empty: encrypted files cannot be read
  std::optional<Logger> Log;  // absent: the process-wide default
  int TopN = 0;               // 0 or less: 10
  std::string ReportFormat;   // empty: "text"; kept, not acted on
  std::string OutputPath;     // kept, not acted on
  bool Verbose = false;       // kept, not acted on
};

class ProfileReader {
 public:
  ProfileReader(std::optional<std::string> key, Logger logger) : key_(std::move(key)), logger_(std::move(logger)) {}
  base::Result<std::unique_ptr<crypto::ReadCloser>> ReadProfile(const std::string& path) const;

 private:
  std::optional<std::string> key_;
  Logger logger_;
};

class Analyzer {
 public:
  // Fails when the type has no parser ("unsupported profile type: <type>"), the file cannot be read or
  // parsed; a parse failure also gives the result with its Error set.
  base::Result<AnalysisResult> AnalyzeFile(const std::string& path, std::string type, AnalysisResult* failed = nullptr) const;
  // Type -> result; "trace" and "gc" are passed over with a warning. Fails only when nothing was analysed
  // and some file failed.
  base::Result<std::map<std::string, AnalysisResult>> AnalyzeFiles(const std::map<std::string, std::string>& files,
                                                                   std::optional<base::Error>* firstError = nullptr) const;
  const AnalyzerOptions& Options() const { return options_; }

 private:
  friend Analyzer NewAnalyzerWithOptions(AnalyzerOptions options);
  Analyzer(AnalyzerOptions options, Logger logger);

  AnalyzerOptions options_;
  Logger logger_;
  ProfileReader reader_;
  std::map<std::string, std::shared_ptr<parsers::ProfileParser>> parsers_;
};

Analyzer NewAnalyzerWithOptions(AnalyzerOptions options);

}  // namespace kemor::profiler_kit::analyzer
