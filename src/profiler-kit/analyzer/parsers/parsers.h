#pragma once
// The profile parsers of the analysis: CPU, task stacks and memory, over decoded profile.proto.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "profiler-kit/crypto/crypto.h"

namespace kemor::profiler_kit::analyzer::parsers {

struct FunctionInfo {
  std::string Name;
  std::string Package;
  std::string Function;
  std::string File;
  int64_t Line = 0;
  int64_t Samples = 0;
  double Percentage = 0;
  double CPUTimeSeconds = 0;
};

// A summary value: an integer, a 64-bit integer, a float or a list of (type, unit) pairs.
struct SampleTypeList {
  std::vector<std::pair<std::string, std::string>> types;
};
using SummaryValue = std::variant<int, int64_t, double, SampleTypeList>;

struct AnalysisResult {
  std::string ProfileType;
  std::string FilePath;
  int64_t TotalSamples = 0;
  double Duration = 0;
  double CPUUsage = 0;
  std::vector<FunctionInfo> TopFunctions;
  std::map<std::string, SummaryValue> Summary;
  std::optional<base::Error> Error;

  // The summary text.
  std::string String() const;
};

// Package: the text before the second-to-last separator; Function: the text after the last one. C++ names
// separate at "::" (outside template arguments and parameter lists), other names at ".".
std::string PackageOf(const std::string& name);
std::string FunctionOf(const std::string& name);

class ProfileParser {
 public:
  explicit ProfileParser(int topN) : topN_(topN) {}
  virtual ~ProfileParser() = default;
  // The result; on failure its Error is set ("failed to parse <kind> profile: <cause>").
  virtual AnalysisResult Parse(crypto::ReadCloser& reader, const std::string& path) const = 0;
  virtual std::string ProfileType() const = 0;
  int GetTopN() const { return topN_; }

 protected:
  int topN_;
};

std::unique_ptr<ProfileParser> NewCPUProfileParser(int topN);
std::unique_ptr<ProfileParser> NewGoroutineProfileParser(int topN);
std::unique_ptr<ProfileParser> NewMemoryProfileParser(int topN);

std::string FormatCPUTime(double seconds);
std::string FormatSamples(const std::string& type, int64_t samples);
std::string FormatLocation(const std::string& file, int64_t line);

}  // namespace kemor::profiler_kit::analyzer::parsers
