#include "util/version.h"

#include <re2/re2.h>

#include <charconv>
#include <limits>

namespace kemor::util {
namespace {

const RE2& ValidVersionPattern() {
  static const RE2 re(R"(^[\^~><*=]*(\d\.?)+([\-_]\w+)?$)");
  return re;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string Join(const std::vector<std::string_view>& parts, size_t n, char sep) {
  std::string out;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// A decimal integer with an optional sign, as a machine integer.
bool Atoi(std::string_view s, int64_t& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

size_t Places(int places) { return places < 0 ? 0 : static_cast<size_t>(places); }

}  // namespace

base::Result<int> CompareVersion(std::string_view a, std::string_view b) {
  auto cut = [](std::string_view v, std::string_view& num, std::string_view& channel) {
    size_t d = v.find('-');
    num = v.substr(0, d);
    channel = d == std::string_view::npos ? std::string_view() : v.substr(d + 1);
    return d != std::string_view::npos;
  };
  std::string_view an, ac, bn, bc;
  bool ah = cut(a, an, ac), bh = cut(b, bn, bc);
  if (ah != bh || ac != bc) return base::Fail("channel unequal");
  auto ap = Split(an, '.'), bp = Split(bn, '.');
  size_t n = std::max(ap.size(), bp.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = 0, y = 0;
    if (i < ap.size() && !Atoi(ap[i], x)) return base::Fail("invalid version");
    if (i < bp.size() && !Atoi(bp[i], y)) return base::Fail("invalid version");
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

std::string ParseVersion(std::string_view version, int places) {
  if (!RE2::FullMatch(version, ValidVersionPattern())) return "";
  std::string cleaned;
  for (char c : version) {
    if (c != '^' && c != '~' && c != '>' && c != '<' && c != '*') cleaned += c;
  }
  return Join(Split(cleaned, '.'), Places(places), '.');
}

std::string ParseRichVersion(std::string_view list, int places) {
  if (list.empty()) return "";
  std::vector<std::string> kept;
  for (std::string_view item : Split(list, ',')) {
    if (item == "*") {
      kept.emplace_back(item);
    } else if (RE2::FullMatch(item, ValidVersionPattern())) {
      auto parts = Split(item, '.');
      kept.push_back(parts.size() > Places(places) ? Join(parts, Places(places), '.') : std::string(item));
    }
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += ',';
    out += kept[i];
  }
  return out;
}

}  // namespace kemor::util
