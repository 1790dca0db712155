#include "util/json_lenient.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/strings.h"
#include "common/logging/logging.h"

namespace kemor::util::lenient {
namespace {

base::Error SyntaxError(std::string_view s) { return base::Errorf("parsing \"{}\": invalid syntax", s); }
base::Error RangeError(std::string_view s) { return base::Errorf("parsing \"{}\": value out of range", s); }

template <class J>
bool AllFinite(const J& j) {
  if (j.is_number_float()) return std::isfinite(j.template get<double>());
  if (j.is_structured()) {
    for (const auto& e : j) {
      if (!AllFinite(e)) return false;
    }
  }
  return true;
}

}  // namespace

std::string EscapeHtmlInJson(std::string_view text) {
  // These bytes occur only inside strings, so escaping them over the whole text is safe.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

template <class J>
base::Result<std::string> EncodeAny(const J& j) {
  if (!AllFinite(j)) return base::Fail("json: unsupported value: not a finite number");
  std::string text;
  try {
    text = j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const std::exception& e) {
    return base::Fail(std::string("json: ") + e.what());
  }
  return EscapeHtmlInJson(text);
}

}  // namespace

std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  } else if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

std::string PrintedForm(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return FloatText(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + PrintedForm(v[i]);
      return s + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string s = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        s += (first ? "" : " ") + it.key() + ":" + PrintedForm(it.value());
        first = false;
      }
      return s + "]";
    }
    default:
      return "<nil>";
  }
}

std::string RawTypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "null";
  }
}

base::Status ParseInt64(std::string_view s, int64_t& out) {
  std::string_view d = s;
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  if (d.empty() || d[0] == '+') return base::Fail(SyntaxError(s));
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), out);
  if (p != d.data() + d.size() || ec == std::errc::invalid_argument) return base::Fail(SyntaxError(s));
  if (ec == std::errc::result_out_of_range) return base::Fail(RangeError(s));
  return base::Ok();
}

base::Status ParseUint64(std::string_view s, uint64_t& out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return base::Fail(SyntaxError(s));
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (p != s.data() + s.size() || ec == std::errc::invalid_argument) return base::Fail(SyntaxError(s));
  if (ec == std::errc::result_out_of_range) return base::Fail(RangeError(s));
  return base::Ok();
}

base::Status ParseFloat64(std::string_view s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return base::Fail(SyntaxError(s));
  bool hex = s.find("0x") != std::string_view::npos || s.find("0X") != std::string_view::npos;
  if (hex && s.find_first_of("pP") == std::string_view::npos) return base::Fail(SyntaxError(s));  // needs an exponent
  std::string z(s);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(z.c_str(), &end);
  if (end != z.c_str() + z.size()) return base::Fail(SyntaxError(s));
  if (errno == ERANGE && std::isinf(out)) return base::Fail(RangeError(s));
  return base::Ok();
}

base::Status ParseBoolText(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
  } else if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
  } else {
    return base::Fail(SyntaxError(s));
  }
  return base::Ok();
}

std::optional<nlohmann::json> TryParse(std::string_view text, std::string* err) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    if (err != nullptr) *err = e.what();
    return std::nullopt;
  }
}

std::string FixBasicJSONIssues(std::string_view data) {
  std::string_view t = base::TrimSpace(data);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string inner(t.substr(1, t.size() - 2));
    auto replaceAll = [](std::string& s, std::string_view from, std::string_view to) {
      for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    };
    replaceAll(inner, "\\\"", "\"");
    replaceAll(inner, "\\\\", "\\");
    if (inner.size() >= 2 && ((inner.front() == '{' && inner.back() == '}') || (inner.front() == '[' && inner.back() == ']'))) {
      return inner;
    }
  }
  return std::string(t);
}

base::Result<std::string> Encode(const nlohmann::ordered_json& j) { return EncodeAny(j); }
base::Result<std::string> Encode(const nlohmann::json& j) { return EncodeAny(j); }

void LogEncodeFailure(const base::Error& e) { common::logging::Info("Cannot convert object to json:" + e.String()); }

void LogStrictFailure() { common::logging::Info("Failed to parse chat system event params"); }

}  // namespace kemor::util::lenient
