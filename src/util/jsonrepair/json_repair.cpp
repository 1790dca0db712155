#include "util/jsonrepair/json_repair.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <vector>

#include "base/strings.h"
#include "util/flags.h"
#include "util/utf8.h"

namespace kemor::util::jsonrepair {

const base::Error ErrUnexpectedEnd = base::Error::Sentinel("unexpected end of json string");
const base::Error ErrUnexpectedCharacter = base::Error::Sentinel("unexpected character");

bool IsUnexpectedEnd(const base::Error& err) {
  const RepairError* r = err.As<RepairError>();
  return r != nullptr && r->kind == ErrUnexpectedEnd;
}
bool IsUnexpectedCharacter(const base::Error& err) {
  const RepairError* r = err.As<RepairError>();
  return r != nullptr && r->kind == ErrUnexpectedCharacter;
}

namespace {

bool IsWhitespace(char32_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool IsSpecialWhitespace(char32_t c) {
  return c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool IsDelimiter(char32_t c) {
  switch (c) {
    case ',': case ':': case '[': case ']': case '/': case '{': case '}': case '(': case ')': case '\n': case '+':
      return true;
    default:
      return false;
  }
}
bool IsDelimiterExceptSlash(char32_t c) { return c != '/' && IsDelimiter(c); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsHex(char32_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsWordChar(char32_t c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDoubleQuote(char32_t c) { return c == '"'; }
bool IsSingleQuote(char32_t c) { return c == '\''; }
bool IsDoubleQuoteLike(char32_t c) { return c == '"' || c == 0x201C || c == 0x201D; }
bool IsSingleQuoteLike(char32_t c) { return c == '\'' || c == '`' || c == 0x2018 || c == 0x2019 || c == 0xB4; }
bool IsQuote(char32_t c) { return IsDoubleQuoteLike(c) || IsSingleQuoteLike(c); }
bool IsStartOfValue(char32_t c) { return c == '{' || c == '[' || c == '-' || IsWordChar(c) || IsQuote(c); }
bool IsEscapeCharacter(char32_t c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}
const char* ControlEscape(char32_t c) {
  switch (c) {
    case 0x08: return "\\b";
    case 0x0C: return "\\f";
    case 0x0A: return "\\n";
    case 0x0D: return "\\r";
    case 0x09: return "\\t";
    default: return nullptr;
  }
}

void InsertBeforeLastWhitespace(std::string& text, std::string_view insert) {
  size_t idx = text.size();
  while (idx > 0 && IsWhitespace(static_cast<unsigned char>(text[idx - 1]))) --idx;
  text.insert(idx, insert);
}

void StripLastOccurrence(std::string& text, std::string_view strip) {
  size_t idx = text.rfind(strip);
  if (idx != std::string::npos) text.erase(idx, strip.size());
}

bool EndsWithCommaOrNewline(const std::string& text) {
  size_t idx = text.size();
  while (idx > 0 && (text[idx - 1] == ' ' || text[idx - 1] == '\t' || text[idx - 1] == '\r')) --idx;
  return idx > 0 && (text[idx - 1] == ',' || text[idx - 1] == '\n');
}

// The decoded text of the last repair on this thread, kept for the next one up to this many code
// points (16 MiB): a large tool call is not paid again in fresh pages.
constexpr size_t kKeptTextCapacity = 4 << 20;
std::u32string& KeptText() {
  thread_local std::u32string kept;
  return kept;
}

class Repairer {
 public:
  explicit Repairer(std::string_view input) {
    text_.swap(KeptText());
    text_.clear();
    text_.reserve(input.size());
    for (size_t p = 0; p < input.size();) {
      size_t len = 0;
      text_.push_back(DecodeRune(input, p, len));
      p += len;
    }
    n_ = text_.size();
    output_.reserve(input.size() + 16);
  }
  ~Repairer() {
    if (text_.capacity() <= kKeptTextCapacity && KeptText().capacity() < text_.capacity()) KeptText().swap(text_);
  }
  Repairer(const Repairer&) = delete;
  Repairer& operator=(const Repairer&) = delete;

  base::Result<std::string> Run() {
    bool processed = ParseValue();
    if (tooDeep_) return Unexpected(ErrUnexpectedCharacter, deepPos_);
    if (!processed) return Unexpected(ErrUnexpectedEnd, n_);
    bool processedComma = ParseCharacter(',');
    if (processedComma) ParseWhitespaceAndSkipComments();
    if (i_ < n_ && IsStartOfValue(text_[i_]) && EndsWithCommaOrNewline(output_)) {
      if (!processedComma) InsertBeforeLastWhitespace(output_, ",");
      ParseNewlineDelimitedJSON();
    } else if (processedComma) {
      StripLastOccurrence(output_, ",");
    }
    if (tooDeep_) return Unexpected(ErrUnexpectedCharacter, deepPos_);
    while (i_ < n_ && (text_[i_] == '}' || text_[i_] == ']')) {
      ++i_;
      ParseWhitespaceAndSkipComments();
    }
    if (i_ < n_) return Unexpected(ErrUnexpectedCharacter, i_);
    return std::move(output_);
  }

 private:
  base::Result<std::string> Unexpected(const base::Error& kind, size_t pos) {
    std::string msg;
    if (kind == ErrUnexpectedEnd) {
      msg = fmt::format("{} at position {}", kind.String(), pos);
    } else {
      std::string ch;
      if (pos < n_) AppendRune(ch, text_[pos]);
      msg = fmt::format("{}: '{}' at position {}", kind.String(), ch, pos);
    }
    return base::Fail(base::Error::WithPayload(RepairError{kind, pos}, std::move(msg)));
  }

  char32_t At(size_t p) const { return p < n_ ? text_[p] : 0; }

  // Depth guard shared by every recursive parser.
  bool Enter() {
    if (tooDeep_) return false;
    if (++depth_ > kMaxDepth) {
      tooDeep_ = true;
      deepPos_ = i_;
      --depth_;
      return false;
    }
    return true;
  }
  void Leave() { --depth_; }

  bool ParseValue() {
    if (!Enter()) return false;
    ParseWhitespaceAndSkipComments();
    bool processed = ParseObject() || ParseArray() || ParseString(false) || ParseNumber() || ParseKeywords() ||
                     ParseUnquotedString();
    ParseWhitespaceAndSkipComments();
    Leave();
    return processed;
  }

  bool ParseWhitespaceAndSkipComments() {
    size_t start = i_;
    bool changed = ParseWhitespace();
    do {
      changed = ParseComment();
      if (changed) changed = ParseWhitespace();
    } while (changed);
    return i_ > start;
  }

  bool ParseWhitespace() {
    size_t start = i_;
    while (i_ < n_) {
      char32_t c = text_[i_];
      if (IsWhitespace(c)) {
        output_ += static_cast<char>(c);
      } else if (IsSpecialWhitespace(c)) {
        output_ += ' ';
      } else {
        break;
      }
      ++i_;
    }
    return i_ > start;
  }

  // Where ParseWhitespaceAndSkipComments would stop, without writing anything.
  size_t PeekPastWhitespaceAndComments(size_t p) const {
    auto ws = [&](size_t& q) {
      size_t s = q;
      while (q < n_ && (IsWhitespace(text_[q]) || IsSpecialWhitespace(text_[q]))) ++q;
      return q > s;
    };
    ws(p);
    for (;;) {
      size_t before = p;
      if (!SkipComment(p)) break;
      if (!ws(p)) break;
      if (p == before) break;
    }
    return p;
  }

  bool SkipComment(size_t& p) const {
    if (p + 1 >= n_) return false;
    if (text_[p] == '/' && text_[p + 1] == '*') {
      while (p < n_ && !(text_[p] == '*' && p + 1 < n_ && text_[p + 1] == '/')) ++p;
      p = p < n_ ? p + 2 : n_;
      return true;
    }
    if (text_[p] == '/' && text_[p + 1] == '/') {
      while (p < n_ && text_[p] != '\n') ++p;
      return true;
    }
    return false;
  }

  bool ParseComment() { return SkipComment(i_); }

  bool ParseCharacter(char32_t code) {
    if (i_ < n_ && text_[i_] == code) {
      AppendRune(output_, code);
      ++i_;
      return true;
    }
    return false;
  }

  bool SkipCharacter(char32_t code) {
    if (i_ < n_ && text_[i_] == code) {
      ++i_;
      return true;
    }
    return false;
  }

  void SkipEllipsis() {
    ParseWhitespaceAndSkipComments();
    if (i_ + 2 < n_ && text_[i_] == '.' && text_[i_ + 1] == '.' && text_[i_ + 2] == '.') {
      i_ += 3;
      ParseWhitespaceAndSkipComments();
      SkipCharacter(',');
    }
  }

  bool ParseObject() {
    if (At(i_) != '{' || i_ >= n_) return false;
    output_ += '{';
    ++i_;
    ParseWhitespaceAndSkipComments();
    if (SkipCharacter(',')) ParseWhitespaceAndSkipComments();
    bool initial = true;
    while (i_ < n_ && text_[i_] != '}') {
      if (tooDeep_) return false;
      if (!initial) {
        if (!ParseCharacter(',')) InsertBeforeLastWhitespace(output_, ",");
        ParseWhitespaceAndSkipComments();
      } else {
        initial = false;
      }
      SkipEllipsis();
      bool processedKey = ParseString(false) || ParseUnquotedString();
      if (!processedKey) {
        char32_t c = At(i_);
        if (i_ >= n_ || c == '}' || c == '{' || c == ']' || c == '[' || c == 0) {
          StripLastOccurrence(output_, ",");
          break;
        }
        return false;
      }
      ParseWhitespaceAndSkipComments();
      bool processedColon = ParseCharacter(':');
      bool truncatedText = i_ >= n_;
      if (!processedColon) {
        if ((i_ < n_ && IsStartOfValue(text_[i_])) || truncatedText) {
          InsertBeforeLastWhitespace(output_, ":");
        } else {
          return false;
        }
      }
      if (!ParseValue()) {
        if (processedColon || truncatedText) {
          output_ += "null";
        } else {
          return false;
        }
      }
    }
    if (At(i_) == '}' && i_ < n_) {
      output_ += '}';
      ++i_;
    } else {
      InsertBeforeLastWhitespace(output_, "}");
    }
    return true;
  }

  bool ParseArray() {
    if (At(i_) != '[' || i_ >= n_) return false;
    output_ += '[';
    ++i_;
    ParseWhitespaceAndSkipComments();
    if (SkipCharacter(',')) ParseWhitespaceAndSkipComments();
    bool initial = true;
    while (i_ < n_ && text_[i_] != ']') {
      if (!initial) {
        if (!ParseCharacter(',')) InsertBeforeLastWhitespace(output_, ",");
      } else {
        initial = false;
      }
      SkipEllipsis();
      if (!ParseValue()) {
        StripLastOccurrence(output_, ",");
        break;
      }
    }
    if (At(i_) == ']' && i_ < n_) {
      output_ += ']';
      ++i_;
    } else {
      InsertBeforeLastWhitespace(output_, "]");
    }
    return true;
  }

  void ParseNewlineDelimitedJSON() {
    bool initial = true;
    bool processedValue = true;
    while (processedValue) {
      if (!initial) {
        if (!ParseCharacter(',')) InsertBeforeLastWhitespace(output_, ",");
      } else {
        initial = false;
      }
      processedValue = ParseValue();
    }
    StripLastOccurrence(output_, ",");
    output_ = "[\n" + output_ + "\n]";
  }

  size_t PrevNonWhitespaceIndex(size_t start) const {
    size_t prev = start;
    while (prev > 0 && IsWhitespace(text_[prev])) --prev;
    return prev;
  }

  bool ParseString(bool stopAtDelimiter) {
    if (i_ >= n_) return false;
    if (!Enter()) return false;
    bool r = ParseStringInner(stopAtDelimiter);
    Leave();
    return r;
  }

  bool ParseStringInner(bool stopAtDelimiter) {
    bool skipEscapeChars = false;
    if (text_[i_] == '\\') {
      ++i_;
      skipEscapeChars = true;
    }
    if (i_ >= n_ || !IsQuote(text_[i_])) return false;
    char32_t open = text_[i_];
    auto isEndQuote = [open](char32_t c) {
      if (IsDoubleQuote(open)) return IsDoubleQuote(c);
      if (IsSingleQuote(open)) return IsSingleQuote(c);
      if (IsSingleQuoteLike(open)) return IsSingleQuoteLike(c);
      return IsDoubleQuoteLike(c);
    };
    size_t iBefore = i_;
    size_t oBefore = output_.size();
    std::string str = "\"";
    ++i_;
    for (;;) {
      if (i_ >= n_) {
        size_t iPrev = PrevNonWhitespaceIndex(i_ - 1);
        if (!stopAtDelimiter && IsDelimiter(text_[iPrev])) {
          i_ = iBefore;
          output_.resize(oBefore);
          return ParseString(true);
        }
        InsertBeforeLastWhitespace(str, "\"");
        output_ += str;
        return true;
      }
      char32_t c = text_[i_];
      if (isEndQuote(c)) {
        size_t iQuote = i_;
        size_t oQuote = str.size();
        size_t next = PeekPastWhitespaceAndComments(i_ + 1);
        if (stopAtDelimiter || next >= n_ || IsDelimiter(text_[next]) || IsQuote(text_[next]) ||
            IsDigit(text_[next])) {
          str += '"';
          ++i_;
          output_ += str;
          ParseWhitespaceAndSkipComments();
          ParseConcatenatedString();
          return true;
        }
        if (IsDelimiter(text_[PrevNonWhitespaceIndex(iQuote - 1)])) {
          i_ = iBefore;
          output_.resize(oBefore);
          return ParseString(true);
        }
        // The quote is part of the content.
        str.insert(oQuote, "\\\"");
        i_ = iQuote + 1;
      } else if (stopAtDelimiter && IsDelimiter(c)) {
        InsertBeforeLastWhitespace(str, "\"");
        output_ += str;
        ParseConcatenatedString();
        return true;
      } else if (c == '\\') {
        if (i_ + 1 >= n_) return false;
        char32_t e = text_[i_ + 1];
        if (IsEscapeCharacter(e)) {
          str += '\\';
          AppendRune(str, e);
          i_ += 2;
        } else if (e == 'u') {
          size_t j = 2;
          while (j < 6 && i_ + j < n_ && IsHex(text_[i_ + j])) ++j;
          if (j == 6) {
            for (size_t k = 0; k < 6; ++k) AppendRune(str, text_[i_ + k]);
            i_ += 6;
          } else if (i_ + j >= n_) {
            i_ = n_;
          } else {
            str += "\\u";
            i_ += 2;
          }
        } else {
          AppendRune(str, e);
          i_ += 2;
        }
      } else {
        if (c == '"' && text_[i_ - 1] != '\\') {
          str += "\\\"";
        } else if (const char* esc = ControlEscape(c)) {
          str += esc;
        } else if (c < 0x20) {
          return false;
        } else {
          AppendRune(str, c);
        }
        ++i_;
      }
      if (skipEscapeChars) SkipCharacter('\\');
    }
  }

  bool ParseConcatenatedString() {
    bool processed = false;
    ParseWhitespaceAndSkipComments();
    while (i_ < n_ && text_[i_] == '+') {
      processed = true;
      ++i_;
      ParseWhitespaceAndSkipComments();
      size_t q = output_.rfind('"');
      if (q != std::string::npos) output_.resize(q);
      size_t start = output_.size();
      if (ParseString(false)) {
        if (output_.size() > start) output_.erase(start, 1);
      } else {
        output_ += '"';
      }
      if (tooDeep_) break;
    }
    return processed;
  }

  bool AtEndOfNumber() const { return i_ >= n_ || IsDelimiter(text_[i_]) || IsWhitespace(text_[i_]); }

  void RepairNumberEndingWithNumericSymbol(size_t start) {
    for (size_t k = start; k < i_; ++k) AppendRune(output_, text_[k]);
    output_ += '0';
  }

  bool ParseNumber() {
    size_t start = i_;
    if (At(i_) == '-' && i_ < n_) {
      ++i_;
      if (AtEndOfNumber()) {
        RepairNumberEndingWithNumericSymbol(start);
        return true;
      }
      if (!IsDigit(text_[i_])) {
        i_ = start;
        return false;
      }
    }
    while (i_ < n_ && IsDigit(text_[i_])) ++i_;
    if (i_ < n_ && text_[i_] == '.') {
      ++i_;
      if (AtEndOfNumber()) {
        RepairNumberEndingWithNumericSymbol(start);
        return true;
      }
      if (!IsDigit(text_[i_])) {
        i_ = start;
        return false;
      }
      while (i_ < n_ && IsDigit(text_[i_])) ++i_;
    }
    if (i_ < n_ && (text_[i_] == 'e' || text_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (text_[i_] == '-' || text_[i_] == '+')) ++i_;
      if (AtEndOfNumber()) {
        RepairNumberEndingWithNumericSymbol(start);
        return true;
      }
      if (!IsDigit(text_[i_])) {
        i_ = start;
        return false;
      }
      while (i_ < n_ && IsDigit(text_[i_])) ++i_;
    }
    if (!AtEndOfNumber()) {
      i_ = start;
      return false;
    }
    if (i_ > start) {
      bool leadingZero = i_ - start >= 2 && text_[start] == '0' && IsDigit(text_[start + 1]);
      if (leadingZero) output_ += '"';
      for (size_t k = start; k < i_; ++k) output_ += static_cast<char>(text_[k]);
      if (leadingZero) output_ += '"';
      return true;
    }
    return false;
  }

  bool ParseKeyword(std::string_view name, std::string_view value) {
    if (i_ + name.size() > n_) return false;
    for (size_t k = 0; k < name.size(); ++k) {
      if (text_[i_ + k] != static_cast<char32_t>(name[k])) return false;
    }
    output_ += value;
    i_ += name.size();
    return true;
  }

  bool ParseKeywords() {
    return ParseKeyword("true", "true") || ParseKeyword("false", "false") || ParseKeyword("null", "null") ||
           ParseKeyword("True", "true") || ParseKeyword("False", "false") || ParseKeyword("None", "null");
  }

  static bool IsTrimSpace(char32_t c) { return IsWhitespace(c) || IsSpecialWhitespace(c) || c == 0x0B || c == 0x0C; }

  bool ParseUnquotedString() {
    size_t start = i_;
    while (i_ < n_ && !IsDelimiterExceptSlash(text_[i_]) && !IsQuote(text_[i_])) ++i_;
    if (i_ == start) return false;
    size_t a = start, b = i_;
    while (a < b && IsTrimSpace(text_[a])) ++a;
    while (b > a && IsTrimSpace(text_[b - 1])) --b;
    if (i_ < n_ && text_[i_] == '(' && b > a &&
        std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(a), text_.begin() + static_cast<std::ptrdiff_t>(b),
                    IsWordChar)) {
      ++i_;
      ParseValue();
      if (i_ < n_ && text_[i_] == ')') {
        ++i_;
        if (i_ < n_ && text_[i_] == ';') ++i_;
      }
      return true;
    }
    while (i_ > start && IsWhitespace(text_[i_ - 1])) --i_;
    a = start;
    b = i_;
    while (a < b && IsTrimSpace(text_[a])) ++a;
    while (b > a && IsTrimSpace(text_[b - 1])) --b;
    std::string symbol;
    for (size_t k = a; k < b; ++k) AppendRune(symbol, text_[k]);
    if (symbol == "undefined") {
      output_ += "null";
    } else {
      output_ += '"';
      output_ += symbol;
      output_ += '"';
    }
    if (i_ < n_ && text_[i_] == '"') ++i_;
    return true;
  }

  std::u32string text_;
  size_t n_ = 0;
  size_t i_ = 0;
  std::string output_;
  int depth_ = 0;
  bool tooDeep_ = false;
  size_t deepPos_ = 0;
};

bool DecodesAsObject(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return !j.is_discarded() && (j.is_object() || j.is_null());
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

size_t CountOf(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t pos = s.find(what); pos != std::string_view::npos; pos = s.find(what, pos + what.size())) ++n;
  return n;
}

// Start (s) and value start (v) of every `"(original_text|new_text|file_content)"\s*:\s*"`.
std::vector<std::pair<size_t, size_t>> EditFieldMatches(const std::string& t) {
  std::vector<std::pair<size_t, size_t>> out;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  for (size_t pos = t.find('"'); pos != std::string::npos;) {
    size_t matchEnd = std::string::npos;
    for (std::string_view name : {"\"original_text\"", "\"new_text\"", "\"file_content\""}) {
      if (t.compare(pos, name.size(), name) != 0) continue;
      size_t p = pos + name.size();
      while (p < t.size() && isSpace(t[p])) ++p;
      if (p >= t.size() || t[p] != ':') break;
      ++p;
      while (p < t.size() && isSpace(t[p])) ++p;
      if (p >= t.size() || t[p] != '"') break;
      matchEnd = p + 1;
      break;
    }
    if (matchEnd != std::string::npos) {
      out.emplace_back(pos, matchEnd);
      pos = t.find('"', matchEnd);
    } else {
      pos = t.find('"', pos + 1);
    }
  }
  return out;
}

}  // namespace

std::string FixEditFields(std::string_view text, bool* decoded) {
  auto done = [&](std::string s) {
    if (decoded) *decoded = true;
    return s;
  };
  if (decoded) *decoded = false;
  std::string t(text);
  ReplaceAll(t, "\"new_text\">", "\"new_text\":\"");
  ReplaceAll(t, "\"original_text\">", "\"original_text\":\"");
  if (DecodesAsObject(t)) return done(t);

  auto matches = EditFieldMatches(t);
  std::string w = t;
  for (size_t m = matches.size(); m-- > 0;) {
    auto [s, v] = matches[m];
    if (v >= t.size()) break;
    std::vector<size_t> recorded;
    size_t end = std::string::npos;
    bool skip = false;
    for (size_t pos = v;;) {
      size_t q = t.find('"', pos);
      if (q == std::string::npos) {
        if (recorded.empty()) {
          skip = true;
        } else {
          end = recorded.back();
        }
        break;
      }
      recorded.push_back(q + 1);
      std::string_view seg(t.data() + v, q - v + 1);
      if (seg.find("\"file_content\"") != std::string_view::npos || seg.find("\"original_text\"") != std::string_view::npos ||
          seg.find("\"new_text\"") != std::string_view::npos) {
        if (recorded.size() < 3) {
          skip = true;
        } else {
          end = recorded[recorded.size() - 3];
        }
        break;
      }
      if (q == t.size() - 1) {
        skip = true;
        break;
      }
      pos = q + 1;
    }
    if (skip || end <= v + 1) continue;
    std::string_view value(t.data() + v, end - 1 - v);
    if (CountOf(value, "\"") == CountOf(value, "\\\"")) continue;
    std::string fixed(value);
    ReplaceAll(fixed, "\\\"", "\"");
    ReplaceAll(fixed, "\"", "\\\"");
    ReplaceAll(w, std::string_view(t.data() + s, end - 1 - s), std::string(t, s, v - s) + fixed);
    if (DecodesAsObject(w)) return done(w);
  }

  if (t.find("\"file_content\"") != std::string::npos && t.find("\"file_path\"") != std::string::npos) {
    std::string_view trimmed = base::TrimSpace(t);
    if (trimmed.empty() || trimmed.back() != '}') {
      bool closedQuote = !trimmed.empty() && trimmed.back() == '"' &&
                         !(trimmed.size() >= 2 && trimmed[trimmed.size() - 2] == '\\');
      t += closedQuote ? "}" : "\"}";
      if (DecodesAsObject(t)) return done(t);
    }
  }

  std::string_view body(t);
  if (!body.empty() && body.back() == '}') body.remove_suffix(1);
  body = base::TrimSpace(body);
  constexpr std::string_view kInvoke = "</invoke>";
  if (body.size() >= kInvoke.size() && body.substr(body.size() - kInvoke.size()) == kInvoke) {
    std::string fixed(body.substr(0, body.size() - kInvoke.size()));
    fixed += '}';
    if (DecodesAsObject(fixed)) return done(fixed);
    t = std::move(fixed);
  }
  return t;
}

base::Result<std::string> RepairGeneral(std::string_view text) { return Repairer(text).Run(); }

base::Result<std::string> JSONRepair(std::string_view text) {
  int64_t rate = Flags().GetIntConfigValue("edit.file.json.fix.rate", kFlagScopeClient, 100);
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  int64_t draw = std::uniform_int_distribution<int64_t>(1, 100)(rng);
  if (rate < draw) return RepairGeneral(text);
  bool decoded = false;
  std::string fixed = FixEditFields(text, &decoded);
  if (decoded) return fixed;
  return RepairGeneral(fixed);
}

}  // namespace kemor::util::jsonrepair
