#include "util/frontmatter.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "base/strings.h"
#include "agent-graph/definition/message.h"
#include "util/json_lenient.h"

namespace kemor::util {
namespace {

using agent_graph::definition::NewToolError;

// Longest line the reader accepts, as for a 64 KiB line buffer.
constexpr size_t kMaxLine = 64 * 1024 - 1;

// Line reader: a line ends at "\n", a "\r" before it is dropped.
class LineReader {
 public:
  explicit LineReader(std::string_view s) : s_(s) {}
  // False at the end or at a line that is too long (then TooLong() is true).
  bool Next(std::string_view& line) {
    if (pos_ >= s_.size() || tooLong_) return false;
    size_t nl = s_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? s_.size() : nl;
    line = s_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end - pos_ > kMaxLine) {
      tooLong_ = true;
      return false;
    }
    pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
    return true;
  }
  bool TooLong() const { return tooLong_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  bool tooLong_ = false;
};

std::string Join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// --- YAML ---

nlohmann::json ResolveScalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  if (n.Tag() == "!") return s;  // quoted: always text
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  static const RE2 intRe(R"([-+]?(0|[1-9][0-9]*))");
  static const RE2 hexRe(R"(0x[0-9a-fA-F]+)");
  static const RE2 octRe(R"(0o[0-7]+)");
  static const RE2 floatRe(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (RE2::FullMatch(s, intRe)) {
    int64_t v = 0;
    std::string_view d = s[0] == '+' ? std::string_view(s).substr(1) : std::string_view(s);
    if (std::from_chars(d.data(), d.data() + d.size(), v).ec == std::errc()) return v;
  }
  if (RE2::FullMatch(s, hexRe) || RE2::FullMatch(s, octRe)) {
    uint64_t v = 0;
    if (std::from_chars(s.data() + 2, s.data() + s.size(), v, s[1] == 'x' ? 16 : 8).ec == std::errc()) return v;
  }
  if (RE2::FullMatch(s, floatRe)) return std::strtod(s.c_str(), nullptr);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") return HUGE_VAL;
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  return s;
}

nlohmann::json ToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      return ResolveScalar(n);
    case YAML::NodeType::Sequence: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : n) a.push_back(ToJson(e));
      return a;
    }
    case YAML::NodeType::Map: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& kv : n) o[kv.first.Scalar()] = ToJson(kv.second);
      return o;
    }
    default:
      return nullptr;
  }
}

// The YAML mapping's entries; nullopt when the text is not a YAML mapping (or empty).
std::optional<std::map<std::string, nlohmann::json>> ReadYamlMap(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    std::map<std::string, nlohmann::json> out;
    if (root.IsNull()) return out;
    if (!root.IsMap()) return std::nullopt;
    for (const auto& kv : root) {
      if (!kv.first.IsScalar()) return std::nullopt;
      std::string key = kv.first.Scalar();
      if (out.count(key) != 0) return std::nullopt;  // a key given twice
      out[key] = ToJson(kv.second);
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// --- line reader ---

nlohmann::json ParseValue(std::string_view v) {
  if (v.empty()) return nullptr;
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    v = v.substr(1, v.size() - 2);
  }
  if (v == "true") return true;
  if (v == "false") return false;
  int64_t i = 0;
  if (lenient::ParseInt64(v, i)) return i;
  double d = 0;
  if (lenient::ParseFloat64(v, d)) return d;
  return std::string(v);
}

bool IsItemLine(std::string_view trimmed) { return trimmed.size() >= 2 && trimmed.substr(0, 2) == "- "; }

std::optional<std::map<std::string, nlohmann::json>> ReadLines(std::string_view text) {
  std::map<std::string, nlohmann::json> tempMap;
  std::string currentKey, currentValue;
  bool isMultiline = false, isArray = false, sawSetting = false;
  char multilineType = '|';
  nlohmann::json arrayItems = nlohmann::json::array();

  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  auto storeCurrent = [&] {
    if (!currentKey.empty()) tempMap[currentKey] = isArray ? arrayItems : ParseValue(base::TrimSpace(currentValue));
  };
  auto storeBlock = [&] {
    std::string v(base::TrimSpace(currentValue));
    tempMap[currentKey] = v + "\n";
  };
  // Steps for a setting line once the previous value is stored.
  auto startSetting = [&](size_t i, std::string_view trimmed) {
    currentValue.clear();
    isArray = false;
    arrayItems = nlohmann::json::array();
    sawSetting = true;
    size_t colon = trimmed.find(':');
    currentKey = std::string(base::TrimSpace(trimmed.substr(0, colon)));
    std::string_view value = base::TrimSpace(trimmed.substr(colon + 1));
    if (value == "|" || value == ">") {
      isMultiline = true;
      multilineType = value[0];
      return;
    }
    currentValue = std::string(value);
    if (value.empty() && i + 1 < lines.size() && IsItemLine(base::TrimSpace(lines[i + 1]))) isArray = true;
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view trimmed = base::TrimSpace(line);
    bool hasColon = trimmed.find(':') != std::string_view::npos;
    if (isMultiline) {
      bool indented = line.substr(0, 2) == "  " || line.substr(0, 1) == "\t";
      if (hasColon && !indented) {
        storeBlock();
        isMultiline = false;
        startSetting(i, trimmed);
        continue;
      }
      if (trimmed.empty()) continue;
      if (!currentValue.empty()) currentValue += multilineType == '|' ? '\n' : ' ';
      currentValue += trimmed;
      continue;
    }
    if (isArray && IsItemLine(trimmed)) {
      arrayItems.push_back(ParseValue(trimmed.substr(2)));
      continue;
    }
    if (!hasColon) continue;
    storeCurrent();
    startSetting(i, trimmed);
  }
  if (isMultiline) {
    storeBlock();
  } else {
    storeCurrent();
  }
  if (!sawSetting) return std::nullopt;
  return tempMap;
}

}  // namespace

base::Result<FrontmatterParts> ParseFrontmatter(std::string_view content) {
  LineReader r(content);
  std::string_view line;
  bool opened = false;
  while (r.Next(line)) {
    if (base::TrimSpace(line).empty()) continue;
    if (line != "---") {
      return base::Fail(NewToolError("INVALID_PARAMETER", "expected YAML frontmatter starting with '---', got: " + std::string(line)));
    }
    opened = true;
    break;
  }
  std::vector<std::string_view> front, body;
  bool closed = false;
  while (opened && r.Next(line)) {
    if (line == "---") {
      closed = true;
      break;
    }
    front.push_back(line);
  }
  if (!closed) return base::Fail(NewToolError("INVALID_PARAMETER", "YAML frontmatter not properly closed with '---'"));
  while (r.Next(line)) body.push_back(line);
  if (r.TooLong()) return base::Fail(NewToolError("INTERNAL_ERROR", "error reading content: token too long"));
  return FrontmatterParts{Join(front), Join(body)};
}

base::Status FormatParseFrontmatter(std::string_view frontmatter, std::map<std::string, nlohmann::json>& mapInfo) {
  if (auto yaml = ReadYamlMap(frontmatter)) {
    for (auto& [k, v] : *yaml) mapInfo[k] = std::move(v);
    return base::Ok();
  }
  std::string_view trimmed = base::TrimSpace(frontmatter);
  if (trimmed.empty()) {
    mapInfo.clear();
    return base::Ok();
  }
  auto lines = ReadLines(trimmed);
  if (!lines) return base::Fail("failed to parse frontmatter: " + std::string(trimmed));
  mapInfo = std::move(*lines);
  return base::Ok();
}

}  // namespace kemor::util
