#include "profiler-kit/analyzer/parsers/parsers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "profiler-kit/pprof/profile.h"

namespace kemor::profiler_kit::analyzer::parsers {
namespace {

struct FunctionDetail {
  std::string name, file;
  int64_t line = 0;
  std::string packageName;
};

// Positions of the separators of a name: "::" outside <> and (), else ".".
std::vector<std::pair<size_t, size_t>> Separators(const std::string& name) {
  std::vector<std::pair<size_t, size_t>> out;
  const bool cxx = name.find("::") != std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (cxx && (c == '<' || c == '(')) ++depth;
    else if (cxx && (c == '>' || c == ')') && depth > 0) --depth;
    else if (depth == 0 && cxx && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      out.emplace_back(i, 2);
      ++i;
    } else if (!cxx && c == '.') {
      out.emplace_back(i, 1);
    }
  }
  return out;
}

// Weighting and frames of one kind of profile.
enum class Kind { CPU, Goroutine, Memory };

class StackParser final : public ProfileParser {
 public:
  StackParser(Kind kind, int topN) : ProfileParser(topN), kind_(kind) {}
  std::string ProfileType() const override {
    return kind_ == Kind::CPU ? "cpu" : kind_ == Kind::Goroutine ? "goroutine" : "memory";
  }
  AnalysisResult Parse(crypto::ReadCloser& reader, const std::string& path) const override;

 private:
  Kind kind_;
};

AnalysisResult StackParser::Parse(crypto::ReadCloser& reader, const std::string& path) const {
  AnalysisResult r;
  r.ProfileType = ProfileType();
  r.FilePath = path;
  const char* what = kind_ == Kind::CPU ? "CPU" : kind_ == Kind::Goroutine ? "goroutine" : "memory";
  auto bytes = crypto::ReadAll(reader);
  base::Result<pprof::Profile> decoded = bytes ? pprof::Decode(*bytes) : base::Result<pprof::Profile>(base::Fail(bytes.error()));
  if (!decoded) {
    r.Error = decoded.error().Wrap(fmt::format("failed to parse {} profile", what));
    return r;
  }
  const pprof::Profile& p = *decoded;
  int allocIndex = -1;
  for (size_t i = 0; i < p.SampleTypes.size(); ++i)
    if (p.SampleTypes[i].Type == "alloc_space") allocIndex = static_cast<int>(i);

  std::unordered_map<std::string, int64_t> counts;
  std::unordered_map<std::string, FunctionDetail> details;
  auto count = [&](const pprof::Line& ln, int64_t weight) {
    const pprof::Function* fn = p.FindFunction(ln.FunctionId);
    if (fn == nullptr) return;
    counts[fn->Name] += weight;
    if (!details.contains(fn->Name)) details[fn->Name] = {fn->Name, fn->Filename, ln.Line, PackageOf(fn->Name)};
  };
  for (const auto& s : p.Samples) {
    if (kind_ == Kind::Memory) {
      const int64_t weight = allocIndex >= 0 && static_cast<size_t>(allocIndex) < s.Values.size() ? s.Values[allocIndex] : 0;
      r.TotalSamples += weight;
      if (s.LocationIds.empty()) continue;
      const pprof::Location* loc = p.FindLocation(s.LocationIds.front());
      if (loc == nullptr || loc->Lines.empty()) continue;
      count(loc->Lines.front(), weight);
      continue;
    }
    const int64_t weight = s.Values.empty() ? 1 : s.Values.front();
    r.TotalSamples += weight;
    for (uint64_t id : s.LocationIds) {
      const pprof::Location* loc = p.FindLocation(id);
      if (loc == nullptr) continue;
      for (const auto& ln : loc->Lines) count(ln, weight);
    }
  }

  const double durationSec = p.DurationNanos > 0 ? static_cast<double>(p.DurationNanos) / 1e9 : 0;
  for (const auto& [name, n] : counts) {
    const auto& d = details[name];
    FunctionInfo f{name, d.packageName, FunctionOf(name), d.file, d.line, n, 0, 0};
    f.Percentage = r.TotalSamples != 0 ? static_cast<double>(n) / static_cast<double>(r.TotalSamples) * 100 : 0;
    if (kind_ == Kind::CPU) {
      if (p.Period > 0) f.CPUTimeSeconds = static_cast<double>(n) * static_cast<double>(p.Period) / 1e9;
      else if (r.TotalSamples > 0 && durationSec > 0) f.CPUTimeSeconds = static_cast<double>(n) / static_cast<double>(r.TotalSamples) * durationSec;
    }
    r.TopFunctions.push_back(std::move(f));
  }
  std::sort(r.TopFunctions.begin(), r.TopFunctions.end(), [](const FunctionInfo& a, const FunctionInfo& b) { return a.Samples > b.Samples; });
  if (r.TopFunctions.size() > static_cast<size_t>(topN_)) r.TopFunctions.resize(static_cast<size_t>(topN_));

  SampleTypeList types;
  for (const auto& vt : p.SampleTypes) types.types.emplace_back(vt.Type, vt.Unit);
  const int functions = static_cast<int>(counts.size());
  switch (kind_) {
    case Kind::CPU: {
      r.Duration = durationSec;
      if (r.Duration > 0) {
        const double period = p.Period > 0 ? static_cast<double>(p.Period) : 1e7;
        r.CPUUsage = static_cast<double>(r.TotalSamples) * period / 1e9 / r.Duration * 100;
        r.Summary["duration_seconds"] = r.Duration;
      }
      r.Summary["total_samples"] = static_cast<int64_t>(p.Samples.size());
      r.Summary["total_functions"] = functions;
      r.Summary["sampling_rate"] = p.Period;
      r.Summary["cpu_usage_percent"] = r.CPUUsage;
      break;
    }
    case Kind::Goroutine:
      r.Summary["total_goroutines"] = r.TotalSamples;
      r.Summary["total_functions"] = functions;
      r.Summary["sample_type"] = types;
      break;
    case Kind::Memory:
      r.Summary["total_alloc_bytes"] = r.TotalSamples;
      r.Summary["total_alloc_mb"] = static_cast<double>(r.TotalSamples) / 1048576.0;
      r.Summary["total_functions"] = functions;
      r.Summary["sample_type"] = types;
      break;
  }
  return r;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Pads to a width counted in characters (UTF-8 aware), left or right aligned.
std::string Pad(const std::string& s, size_t width, bool left) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars >= width) return s;
  std::string fill(width - chars, ' ');
  return left ? s + fill : fill + s;
}

}  // namespace

std::string PackageOf(const std::string& name) {
  auto seps = Separators(name);
  if (seps.empty()) return "";
  if (seps.size() == 1) return name.substr(0, seps[0].first);
  return name.substr(0, seps[seps.size() - 2].first);
}

std::string FunctionOf(const std::string& name) {
  auto seps = Separators(name);
  if (seps.empty()) return name;
  const auto [pos, len] = seps.back();
  if (pos + len >= name.size()) return name;
  return name.substr(pos + len);
}

std::unique_ptr<ProfileParser> NewCPUProfileParser(int topN) { return std::make_unique<StackParser>(Kind::CPU, topN); }
std::unique_ptr<ProfileParser> NewGoroutineProfileParser(int topN) { return std::make_unique<StackParser>(Kind::Goroutine, topN); }
std::unique_ptr<ProfileParser> NewMemoryProfileParser(int topN) { return std::make_unique<StackParser>(Kind::Memory, topN); }

std::string FormatCPUTime(double seconds) {
  if (seconds >= 1) return fmt::format("{:.2f}s", seconds);
  if (seconds >= 0.001) return fmt::format("{:.2f}ms", seconds * 1000);
  return fmt::format("{:.2f}μs", seconds * 1000000);
}

std::string FormatSamples(const std::string& type, int64_t samples) {
  if (type != "memory") return fmt::format("{}", samples);
  if (samples >= 1048576) return fmt::format("{:.2f}MB", static_cast<double>(samples) / 1048576.0);
  if (samples >= 1024) return fmt::format("{:.2f}KB", static_cast<double>(samples) / 1024.0);
  return fmt::format("{}B", samples);
}

std::string FormatLocation(const std::string& file, int64_t line) {
  if (file.empty()) return "";
  auto slash = file.rfind('/');
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  return line > 0 ? fmt::format("{}:{}", base, line) : base;
}

std::string AnalysisResult::String() const {
  const std::string type = Upper(ProfileType);
  if (Error) return fmt::format("[{}] Error: {}\n", type, Error->String());
  std::string out = fmt::format("=== {} Profile ===\nFile: {}\n", type, FilePath);
  if (ProfileType == "cpu") {
    out += fmt::format("Total Samples: {}\n", TotalSamples);
    if (Duration > 0) out += fmt::format("Duration: {:.2f} seconds\n", Duration);
    if (CPUUsage > 0) out += fmt::format("CPU Usage: {:.2f}%\n", CPUUsage);
    if (auto it = Summary.find("sampling_rate"); it != Summary.end()) {
      if (const auto* rate = std::get_if<int64_t>(&it->second); rate && *rate > 0) {
        out += fmt::format("Sampling Rate: {:.0f} Hz\n", 1e9 / static_cast<double>(*rate));
      }
    }
  } else if (ProfileType == "memory") {
    out += fmt::format("Total Allocation: {} bytes", TotalSamples);
    if (auto it = Summary.find("total_alloc_mb"); it != Summary.end()) {
      if (const auto* mb = std::get_if<double>(&it->second)) out += fmt::format(" ({:.2f} MB)", *mb);
    }
    out += "\nNote: Shows functions where memory was actually allocated (leaf nodes in call stack)\n";
  } else if (ProfileType == "goroutine") {
    out += fmt::format("Total Goroutines: {}\n", TotalSamples);
  }
  if (TopFunctions.empty()) return out + "\nNo functions found.\n";
  out += "\nTop Functions:\n";
  if (ProfileType == "cpu") {
    out += fmt::format("{:<6} {:>10} {:>12} {:>8} {}\n", "Rank", "Samples", "CPU Time", "Percent", "Function");
    out += std::string(90, '-') + "\n";
  } else if (ProfileType == "memory") {
    out += fmt::format("{:<6} {:>12} {:>8} {:<60} {}\n", "Rank", "Allocated", "Percent", "Function", "Location");
    out += std::string(120, '-') + "\n";
  } else {
    out += fmt::format("{:<6} {:>10} {:>8} {}\n", "Rank", "Samples", "Percent", "Function");
    out += std::string(80, '-') + "\n";
  }
  int rank = 0;
  for (const auto& f : TopFunctions) {
    ++rank;
    const std::string samples = FormatSamples(ProfileType, f.Samples);
    if (ProfileType == "cpu") {
      out += fmt::format("{:<6} {} {} {:7.2f}% {}\n", rank, Pad(samples, 10, false), Pad(FormatCPUTime(f.CPUTimeSeconds), 12, false),
                         f.Percentage, f.Name);
    } else if (ProfileType == "memory") {
      out += fmt::format("{:<6} {} {:7.2f}% {} {}\n", rank, Pad(samples, 12, false), f.Percentage, Pad(f.Name, 60, true),
                         FormatLocation(f.File, f.Line));
    } else {
      out += fmt::format("{:<6} {} {:7.2f}% {}\n", rank, Pad(samples, 10, false), f.Percentage, f.Name);
    }
  }
  return out;
}

}  // namespace kemor::profiler_kit::analyzer::parsers
