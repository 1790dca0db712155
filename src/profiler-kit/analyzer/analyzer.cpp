#include "profiler-kit/analyzer/analyzer.h"

#include <algorithm>
#include <cctype>

namespace kemor::profiler_kit::analyzer {
namespace {

namespace logging = common::logging;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

base::Result<std::unique_ptr<crypto::ReadCloser>> ProfileReader::ReadProfile(const std::string& path) const {
  auto encrypted = crypto::IsEncryptedFile(path);
  if (!encrypted) return base::Fail(encrypted.error().Wrap("failed to check if file is encrypted"));
  if (*encrypted) {
    auto r = crypto::CreateReader(key_, path);
    if (!r) return base::Fail(r.error().Wrap("failed to create encrypted reader"));
    logger_.Debug("Reading encrypted profile file", {logging::Str("path", path)});
    return r;
  }
  auto r = crypto::CreateReader(std::nullopt, path);
  if (!r) return base::Fail(r.error().Wrap("failed to open file"));
  logger_.Debug("Reading plain profile file", {logging::Str("path", path)});
  return r;
}

Analyzer::Analyzer(AnalyzerOptions options, Logger logger)
    : options_(std::move(options)), logger_(logger),
      reader_(options_.EncryptionKey.empty() ? std::nullopt : std::optional<std::string>(options_.EncryptionKey), logger) {
  parsers_["cpu"] = parsers::NewCPUProfileParser(options_.TopN);
  parsers_["memory"] = parsers::NewMemoryProfileParser(options_.TopN);
  parsers_["goroutine"] = parsers::NewGoroutineProfileParser(options_.TopN);
}

Analyzer NewAnalyzerWithOptions(AnalyzerOptions options) {
  if (options.TopN <= 0) options.TopN = 10;
  if (options.ReportFormat.empty()) options.ReportFormat = "text";
  Logger logger = options.Log ? *options.Log : logging::NewSlogAdapterFromSugared(logging::Default());
  options.Log = logger;
  return Analyzer(std::move(options), logger);
}

base::Result<AnalysisResult> Analyzer::AnalyzeFile(const std::string& path, std::string type, AnalysisResult* failed) const {
  if (type.empty()) {
    const std::string lower = Lower(path);
    if (lower.find("cpu") != std::string::npos) type = "cpu";
    else if (lower.find("memory") != std::string::npos || lower.find("heap") != std::string::npos) type = "memory";
    else if (lower.find("goroutine") != std::string::npos) type = "goroutine";
    else type = "cpu";
  }
  auto it = parsers_.find(type);
  if (it == parsers_.end()) return base::Failf("unsupported profile type: {}", type);
  auto reader = reader_.ReadProfile(path);
  if (!reader) return base::Fail(reader.error().Wrap("failed to read profile file"));
  AnalysisResult r = it->second->Parse(**reader, path);
  (void)(*reader)->Close();
  if (r.Error) {
    base::Error err = *r.Error;
    if (failed != nullptr) *failed = std::move(r);
    return base::Fail(err);
  }
  logger_.Debug("Analyzed profile file", {logging::Str("type", type), logging::Str("path", path),
                                          logging::Int("top_functions", static_cast<int64_t>(r.TopFunctions.size()))});
  return r;
}

base::Result<std::map<std::string, AnalysisResult>> Analyzer::AnalyzeFiles(const std::map<std::string, std::string>& files,
                                                                           std::optional<base::Error>* firstError) const {
  std::map<std::string, AnalysisResult> out;
  std::optional<base::Error> first;
  for (const auto& [type, path] : files) {
    auto r = AnalyzeFile(path, type);
    if (r) {
      out[type] = std::move(*r);
      continue;
    }
    if (r.error().String().find("unsupported profile type") != std::string::npos) {
      logger_.Warn("Unsupported profile type, skipping", {logging::Str("type", type), logging::Str("path", path)});
      continue;
    }
    logger_.Error("Failed to analyze profile",
                  {logging::Str("type", type), logging::Str("path", path), logging::Str("error", r.error().String())});
    if (!first) first = r.error();
  }
  if (firstError != nullptr) *firstError = first;
  if (first && out.empty()) return base::Fail(*first);
  return out;
}

}  // namespace kemor::profiler_kit::analyzer
