#include "util/texttemplate/template.h"

#include <fmt/format.h>

#include <charconv>
#include <deque>
#include <exception>
#include <vector>

namespace kemor::util::texttemplate {

namespace parsed {

enum class Builtin : uint8_t { None, And, Eq, Ge, Gt, Le, Len, Lt, Ne, Not, Or };

// An operand or a call, followed by a chain of field names.
struct Expr {
  enum class Op : uint8_t { Literal, Dot, Var, Call, Sub };  // Sub: args[0] in parentheses
  Op op = Op::Literal;
  Builtin builtin = Builtin::None;
  uint32_t slot = 0;            // Var
  uint32_t pos = 0, end = 0;    // source span, for error messages
  Value literal;                // Literal
  Func func = nullptr;          // Call of a given function
  std::string_view name;        // Call: the function's name
  std::vector<Expr> args;       // Call
  std::string_view chain;       // ".A.B": the fields looked up in turn on the value
};

struct Node;

struct Branch {
  Expr cond;
  std::vector<Node> body;
};

struct Action;

// Text, or an action; small, since most nodes are text.
struct Node {
  enum class Kind : uint8_t { Text, Print, If, Range };
  Kind kind = Kind::Text;
  std::string_view text;        // Text
  std::unique_ptr<Action> act;  // the others
};

struct Action {
  Expr expr;                     // Print, Range
  std::vector<Branch> branches;  // If: the if and its else-ifs
  std::vector<Node> body;        // Range
  std::vector<Node> otherwise;   // If, Range: the else branch
  int32_t key = -1, elem = -1;   // Range: the variables' slots
};

}  // namespace parsed

struct Tree {
  std::string name;
  std::string text;
  std::deque<std::string> strings;  // unescaped literals; a deque keeps them in place
  std::vector<parsed::Node> root;
  uint32_t slots = 1;               // slot 0 is $
};

namespace {

using parsed::Action;
using parsed::Branch;
using parsed::Builtin;
using parsed::Expr;
using parsed::Node;

constexpr int kMaxDepth = 1000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t LineOf(std::string_view text, size_t pos) {
  uint32_t line = 1;
  for (size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

struct BuiltinInfo {
  std::string_view name;
  Builtin id;
  int min_args;
  int max_args;  // -1: any number
};

constexpr BuiltinInfo kBuiltins[] = {
    {"and", Builtin::And, 1, -1}, {"eq", Builtin::Eq, 2, -1}, {"ge", Builtin::Ge, 2, 2},
    {"gt", Builtin::Gt, 2, 2},    {"le", Builtin::Le, 2, 2},  {"len", Builtin::Len, 1, 1},
    {"lt", Builtin::Lt, 2, 2},    {"ne", Builtin::Ne, 2, 2},  {"not", Builtin::Not, 1, 1},
    {"or", Builtin::Or, 1, -1},
};

const BuiltinInfo* FindBuiltin(std::string_view name) {
  for (const BuiltinInfo& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Thrown inside the parser and the executor, caught at their entry points.
struct Failure {
  uint32_t pos;
  uint32_t end;
  std::string what;
};

// ---------------------------------------------------------------------------------------------------------
// Parser: scans the text for actions, lexes each action into tokens and builds the tree.

enum class Tok : uint8_t {
  Field, Dot, Var, Ident, String, RawString, Number, LParen, RParen, Declare, Assign, Comma, Pipe
};

struct Token {
  Tok kind;
  uint32_t pos, end;
};

class Parser {
 public:
  Parser(Tree& tree, const FuncMap* funcs) : t_(tree), src_(tree.text), funcs_(funcs) {}

  void Run() {
    Stop s = ParseList(t_.root);
    if (s == Stop::End) Fail(stop_pos_, "unexpected {{end}}");
    if (s != Stop::Eof) Fail(stop_pos_, "unexpected {{else}}");
  }

 private:
  enum class Stop { Eof, End, Else, ElseIf };

  [[noreturn]] void Fail(size_t pos, std::string what) {
    throw Failure{static_cast<uint32_t>(pos), static_cast<uint32_t>(pos), std::move(what)};
  }

  std::string_view Text(const Token& tk) const { return src_.substr(tk.pos, tk.end - tk.pos); }

  // Parses text and actions into out until {{end}}, {{else}} or the end of the text.
  Stop ParseList(std::vector<Node>& out) {
    for (;;) {
      size_t lb = src_.find("{{", pos_);
      size_t begin = pos_, end = lb == std::string_view::npos ? src_.size() : lb;
      bool trim_left = lb != std::string_view::npos && lb + 3 < src_.size() && src_[lb + 2] == '-' &&
                       IsSpace(src_[lb + 3]);
      if (trim_next_) {
        while (begin < end && IsSpace(src_[begin])) ++begin;
      }
      if (trim_left) {
        while (end > begin && IsSpace(src_[end - 1])) --end;
      }
      trim_next_ = false;
      if (end > begin) {
        Node& n = out.emplace_back();
        n.text = src_.substr(begin, end - begin);
      }
      if (lb == std::string_view::npos) {
        pos_ = src_.size();
        return Stop::Eof;
      }
      action_ = lb;
      size_t p = lb + (trim_left ? 4 : 2);
      if (src_.compare(p, 2, "/*") == 0) {
        SkipComment(p);
        continue;
      }
      LexAction(p);
      if (toks_.empty()) Fail(action_, "missing value for command");
      if (toks_[0].kind == Tok::Ident) {
        std::string_view word = Text(toks_[0]);
        if (word == "if") {
          ParseIf(out);
          continue;
        }
        if (word == "range") {
          ParseRange(out);
          continue;
        }
        if (word == "end") {
          if (toks_.size() > 1) Fail(toks_[1].pos, fmt::format("unexpected {:?} in end", Text(toks_[1])));
          stop_pos_ = action_;
          return Stop::End;
        }
        if (word == "else") {
          stop_pos_ = action_;
          if (toks_.size() == 1) return Stop::Else;
          if (toks_[1].kind != Tok::Ident || Text(toks_[1]) != "if") {
            Fail(toks_[1].pos, fmt::format("unexpected {:?} in else", Text(toks_[1])));
          }
          else_if_cond_ = ParseActionExpr(2, "if");
          return Stop::ElseIf;
        }
        if (word == "with" || word == "define" || word == "template" || word == "block" || word == "break" ||
            word == "continue") {
          Fail(action_, fmt::format("{{{{{}}}}} is not supported", word));
        }
      }
      Node& n = out.emplace_back();
      n.kind = Node::Kind::Print;
      n.act = std::make_unique<Action>();
      n.act->expr = ParseActionExpr(0, "command");
    }
  }

  void Enter() {
    if (++depth_ > kMaxDepth) Fail(action_, "template is nested too deeply");
  }

  void ParseIf(std::vector<Node>& out) {
    Enter();
    size_t at = action_;
    Node n;
    n.kind = Node::Kind::If;
    n.act = std::make_unique<Action>();
    Action& a = *n.act;
    a.branches.push_back(Branch{ParseActionExpr(1, "if"), {}});
    for (;;) {
      Stop s = ParseList(a.branches.back().body);
      if (s == Stop::Eof) Fail(at, "missing {{end}} for {{if}}");
      if (s == Stop::End) break;
      if (s == Stop::ElseIf) {
        a.branches.push_back(Branch{std::move(else_if_cond_), {}});
        continue;
      }
      s = ParseList(a.otherwise);
      if (s == Stop::Eof) Fail(at, "missing {{end}} for {{if}}");
      if (s != Stop::End) Fail(stop_pos_, "expected {{end}}; found {{else}}");
      break;
    }
    --depth_;
    out.push_back(std::move(n));
  }

  void ParseRange(std::vector<Node>& out) {
    Enter();
    size_t at = action_;
    Node n;
    n.kind = Node::Kind::Range;
    n.act = std::make_unique<Action>();
    Action& a = *n.act;
    // range [$x :=] or [$i, $x :=] before the list.
    std::span<const Token> decl;
    size_t i = 1;
    auto is = [&](size_t k, Tok kind) { return k < toks_.size() && toks_[k].kind == kind; };
    if (is(1, Tok::Var) && is(2, Tok::Declare)) {
      decl = std::span(toks_).subspan(1, 1);
      i = 3;
    } else if (is(1, Tok::Var) && is(2, Tok::Comma) && is(3, Tok::Var) && is(4, Tok::Declare)) {
      decl = std::span(toks_).subspan(1, 3);
      i = 5;
    } else if (is(1, Tok::Var) && is(2, Tok::Comma) && is(3, Tok::Var) && is(4, Tok::Comma)) {
      Fail(toks_[4].pos, "too many declarations in range");
    }
    a.expr = ParseActionExpr(i, "range");
    size_t mark = vars_.size();
    // decl is "$x" or "$i , $x".
    for (size_t k = 0; k < decl.size(); k += 2) {
      if (Text(decl[k]) == "$") Fail(decl[k].pos, "cannot declare $");
      vars_.push_back({Text(decl[k]), t_.slots});
      (k + 1 < decl.size() ? a.key : a.elem) = static_cast<int32_t>(t_.slots++);
    }
    Stop s = ParseList(a.body);
    if (s == Stop::Else) s = ParseList(a.otherwise);
    if (s == Stop::Eof) Fail(at, "missing {{end}} for {{range}}");
    if (s == Stop::ElseIf) Fail(stop_pos_, "{{else if}} is only allowed after {{if}}");
    if (s == Stop::Else) Fail(stop_pos_, "expected {{end}}; found {{else}}");
    vars_.resize(mark);
    --depth_;
    out.push_back(std::move(n));
  }

  void SkipComment(size_t p) {
    size_t close = src_.find("*/", p + 2);
    if (close == std::string_view::npos) Fail(action_, "unclosed comment");
    size_t q = close + 2;
    if (src_.compare(q, 2, "}}") == 0) {
      pos_ = q + 2;
    } else if (q + 3 < src_.size() && IsSpace(src_[q]) && src_.compare(q + 1, 3, "-}}") == 0) {
      pos_ = q + 4;
      trim_next_ = true;
    } else {
      Fail(action_, "comment ends before closing delimiter");
    }
  }

  // Splits the action starting at p into toks_ and moves past its closing braces.
  void LexAction(size_t p) {
    toks_.clear();
    const size_t n = src_.size();
    for (;;) {
      if (p >= n) Fail(action_, "unclosed action");
      char c = src_[p];
      if (c == '}' && p + 1 < n && src_[p + 1] == '}') {
        pos_ = p + 2;
        return;
      }
      if (IsSpace(c)) {
        if (p + 3 < n && src_[p + 1] == '-' && src_[p + 2] == '}' && src_[p + 3] == '}') {
          pos_ = p + 4;
          trim_next_ = true;
          return;
        }
        ++p;
        continue;
      }
      size_t start = p;
      Tok kind;
      switch (c) {
        case '.':
          ++p;
          if (p < n && IsNameChar(src_[p])) {
            while (p < n && IsNameChar(src_[p])) ++p;
            kind = Tok::Field;
          } else {
            kind = Tok::Dot;
          }
          break;
        case '$':
          ++p;
          while (p < n && IsNameChar(src_[p])) ++p;
          kind = Tok::Var;
          break;
        case '"':
          for (++p;; ++p) {
            if (p >= n || src_[p] == '\n') Fail(start, "unterminated quoted string");
            if (src_[p] == '\\') {
              ++p;
              if (p >= n || src_[p] == '\n') Fail(start, "unterminated quoted string");
            } else if (src_[p] == '"') {
              break;
            }
          }
          ++p;
          kind = Tok::String;
          break;
        case '`':
          p = src_.find('`', p + 1);
          if (p == std::string_view::npos) Fail(start, "unterminated raw quoted string");
          ++p;
          kind = Tok::RawString;
          break;
        case '(': ++p; kind = Tok::LParen; break;
        case ')': ++p; kind = Tok::RParen; break;
        case ',': ++p; kind = Tok::Comma; break;
        case '|': ++p; kind = Tok::Pipe; break;
        case '=': ++p; kind = Tok::Assign; break;
        case ':':
          if (p + 1 < n && src_[p + 1] == '=') {
            p += 2;
            kind = Tok::Declare;
            break;
          }
          Fail(p, "unexpected \":\" in action");
        default:
          if (IsDigit(c) || ((c == '-' || c == '+') && p + 1 < n && IsDigit(src_[p + 1]))) {
            ++p;
            while (p < n && (IsNameChar(src_[p]) || src_[p] == '.')) ++p;
            kind = Tok::Number;
          } else if (IsNameChar(c)) {
            while (p < n && IsNameChar(src_[p])) ++p;
            kind = Tok::Ident;
          } else if (c == '{' && p + 1 < n && src_[p + 1] == '{') {
            Fail(action_, "unclosed action");
          } else {
            Fail(p, fmt::format("unexpected {:?} in action", c));
          }
      }
      toks_.push_back(Token{kind, static_cast<uint32_t>(start), static_cast<uint32_t>(p)});
    }
  }

  // The expression of the tokens from `first` on; `what` names the action in errors.
  Expr ParseActionExpr(size_t first, std::string_view what) {
    ti_ = first;
    if (ti_ >= toks_.size()) Fail(action_, fmt::format("missing value for {}", what));
    if (toks_[ti_].kind == Tok::Var && ti_ + 1 < toks_.size() &&
        (toks_[ti_ + 1].kind == Tok::Declare || toks_[ti_ + 1].kind == Tok::Assign ||
         toks_[ti_ + 1].kind == Tok::Comma)) {
      Fail(toks_[ti_].pos, "variable declarations are only supported in range");
    }
    Expr e = ParseCommand();
    if (ti_ < toks_.size()) {
      const Token& tk = toks_[ti_];
      if (tk.kind == Tok::RParen) Fail(tk.pos, "unexpected right paren");
      Fail(tk.pos, fmt::format("unexpected {:?} in {}", Text(tk), what));
    }
    return e;
  }

  // A function and its arguments, or a single operand; stops at a right paren.
  Expr ParseCommand() {
    auto more = [&] {
      if (ti_ >= toks_.size() || toks_[ti_].kind == Tok::RParen) return false;
      const Token& tk = toks_[ti_];
      switch (tk.kind) {
        case Tok::Pipe: Fail(tk.pos, "pipelines with \"|\" are not supported");
        case Tok::Declare:
        case Tok::Assign: Fail(tk.pos, "variable declarations are only supported in range");
        case Tok::Comma: Fail(tk.pos, "unexpected \",\" in command");
        default: return true;
      }
    };
    auto is_func = [&] { return toks_[ti_].kind == Tok::Ident && !IsLiteralWord(Text(toks_[ti_])); };
    if (!more()) Fail(ti_ < toks_.size() ? toks_[ti_].pos : action_, "missing value for command");
    bool call = is_func();
    Expr e = ParseOperand();
    if (!call) {
      if (more()) {
        Fail(e.pos, fmt::format("can't give argument to non-function {}", src_.substr(e.pos, e.end - e.pos)));
      }
      if (e.op == Expr::Op::Literal && e.literal.kind == Value::Kind::Nil) Fail(e.pos, "nil is not a command");
      return e;
    }
    while (more()) {
      bool func = is_func();
      if (e.args.empty()) e.args.reserve(2);
      e.args.push_back(ParseOperand());
      if (func) CheckArity(e.args.back());  // a bare function name as an argument: a call without arguments
      e.end = e.args.back().end;
    }
    CheckArity(e);
    return e;
  }

  static bool IsLiteralWord(std::string_view w) { return w == "true" || w == "false" || w == "nil"; }

  void CheckArity(const Expr& e) {
    if (e.builtin == Builtin::None) return;
    const BuiltinInfo* b = FindBuiltin(e.name);
    int got = static_cast<int>(e.args.size());
    if (got < b->min_args || (b->max_args >= 0 && got > b->max_args)) {
      Fail(e.pos, b->max_args < 0
                      ? fmt::format("wrong number of args for {}: want at least {} got {}", e.name, b->min_args, got)
                      : fmt::format("wrong number of args for {}: want {} got {}", e.name, b->min_args, got));
    }
  }

  Expr ParseOperand() {
    const Token tk = toks_[ti_++];
    Expr e;
    e.pos = tk.pos;
    e.end = tk.end;
    bool chain = true;
    switch (tk.kind) {
      case Tok::Field:
        e.op = Expr::Op::Dot;
        e.chain = Text(tk);
        break;
      case Tok::Dot:
        e.op = Expr::Op::Dot;
        chain = false;
        break;
      case Tok::Var:
        e.op = Expr::Op::Var;
        e.slot = LookupVar(tk);
        break;
      case Tok::String:
        e.literal = Value::String(Unquote(tk));
        chain = false;
        break;
      case Tok::RawString:
        e.literal = Value::String(RawText(tk));
        chain = false;
        break;
      case Tok::Number:
        e.literal = Value::Int(ParseInt(tk));
        chain = false;
        break;
      case Tok::Ident: {
        std::string_view w = Text(tk);
        chain = false;
        if (w == "true" || w == "false") {
          e.literal = Value::Bool(w == "true");
        } else if (w == "nil") {
          e.literal = Value{};
        } else {
          ResolveFunc(e, tk);
        }
        break;
      }
      case Tok::LParen: {
        if (++depth_ > kMaxDepth) Fail(tk.pos, "template is nested too deeply");
        e = ParseCommand();
        if (ti_ >= toks_.size()) Fail(tk.pos, "unclosed left paren");
        e.pos = tk.pos;
        e.end = toks_[ti_++].end;
        --depth_;
        if (!e.chain.empty() && ti_ < toks_.size() && toks_[ti_].kind == Tok::Field && toks_[ti_].pos == e.end) {
          // (.A).B: the inner chain stays inside.
          Expr outer;
          outer.op = Expr::Op::Sub;
          outer.pos = e.pos;
          outer.end = e.end;
          outer.args.push_back(std::move(e));
          e = std::move(outer);
        }
        break;
      }
      default:
        Fail(tk.pos, fmt::format("unexpected {:?} in operand", Text(tk)));
    }
    // Field tokens right after the operand continue its chain.
    uint32_t chain_start = e.chain.empty() ? e.end : tk.pos;
    while (ti_ < toks_.size() && toks_[ti_].kind == Tok::Field && toks_[ti_].pos == e.end) {
      if (!chain) Fail(toks_[ti_].pos, fmt::format("unexpected . after term {:?}", Text(tk)));
      e.end = toks_[ti_++].end;
      e.chain = src_.substr(chain_start, e.end - chain_start);
    }
    return e;
  }

  void ResolveFunc(Expr& e, const Token& tk) {
    std::string_view name = Text(tk);
    static constexpr std::string_view kKeywords[] = {"if", "else", "end", "range", "with", "define",
                                                     "template", "block", "break", "continue"};
    for (std::string_view k : kKeywords) {
      if (name == k) Fail(tk.pos, fmt::format("unexpected {:?} in command", name));
    }
    e.op = Expr::Op::Call;
    e.name = name;
    if (funcs_) {
      if (auto it = funcs_->find(name); it != funcs_->end() && it->second) {
        e.func = it->second;
        return;
      }
    }
    const BuiltinInfo* b = FindBuiltin(name);
    if (!b) Fail(tk.pos, fmt::format("function {:?} not defined", name));
    e.builtin = b->id;
  }

  uint32_t LookupVar(const Token& tk) {
    std::string_view name = Text(tk);
    if (name == "$") return 0;
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) return vars_[i].second;
    }
    Fail(tk.pos, fmt::format("undefined variable {:?}", name));
  }

  int64_t ParseInt(const Token& tk) {
    std::string_view s = Text(tk);
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    uint64_t u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && u > (neg ? 1ull << 63 : (1ull << 63) - 1))) {
      Fail(tk.pos, fmt::format("number out of range: {}", Text(tk)));
    }
    if (ec != std::errc() || end != s.data() + s.size()) {
      Fail(tk.pos, fmt::format("bad number syntax: {:?}", Text(tk)));
    }
    return neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  }

  std::string_view RawText(const Token& tk) {
    std::string_view s = src_.substr(tk.pos + 1, tk.end - tk.pos - 2);
    if (s.find('\r') == std::string_view::npos) return s;
    std::string& own = t_.strings.emplace_back();
    for (char c : s) {
      if (c != '\r') own += c;
    }
    return own;
  }

  std::string_view Unquote(const Token& tk) {
    std::string_view s = src_.substr(tk.pos + 1, tk.end - tk.pos - 2);
    if (s.find('\\') == std::string_view::npos) return s;
    std::string& own = t_.strings.emplace_back();
    own.reserve(s.size());
    auto bad = [&] { Fail(tk.pos, fmt::format("bad escape in {}", Text(tk))); };
    auto hex = [&](size_t at, size_t count) -> uint32_t {
      uint32_t v = 0;
      if (at + count > s.size()) bad();
      for (size_t k = at; k < at + count; ++k) {
        char c = s[k];
        int d = IsDigit(c)                ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) bad();
        v = v * 16 + static_cast<uint32_t>(d);
      }
      return v;
    };
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\') {
        own += s[i];
        continue;
      }
      char c = s[++i];  // the lexer saw a character after every backslash
      switch (c) {
        case 'a': own += '\a'; break;
        case 'b': own += '\b'; break;
        case 'f': own += '\f'; break;
        case 'n': own += '\n'; break;
        case 'r': own += '\r'; break;
        case 't': own += '\t'; break;
        case 'v': own += '\v'; break;
        case '\\': own += '\\'; break;
        case '"': own += '"'; break;
        case '\'': own += '\''; break;
        case 'x':
          own += static_cast<char>(hex(i + 1, 2));
          i += 2;
          break;
        case 'u':
        case 'U': {
          size_t count = c == 'u' ? 4 : 8;
          uint32_t cp = hex(i + 1, count);
          i += count;
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad();
          AppendUtf8(own, cp);
          break;
        }
        default:
          if (c >= '0' && c <= '7') {
            if (i + 2 >= s.size() || s[i + 1] < '0' || s[i + 1] > '7' || s[i + 2] < '0' || s[i + 2] > '7') bad();
            uint32_t v = static_cast<uint32_t>((c - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0'));
            if (v > 255) bad();
            own += static_cast<char>(v);
            i += 2;
            break;
          }
          Fail(tk.pos, fmt::format("unknown escape \\{} in {}", c, Text(tk)));
      }
    }
    return own;
  }

  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Tree& t_;
  std::string_view src_;
  const FuncMap* funcs_;
  size_t pos_ = 0;          // the first byte not yet parsed
  size_t action_ = 0;       // the "{{" of the current action
  size_t stop_pos_ = 0;     // the "{{" of the last {{end}} or {{else}}
  bool trim_next_ = false;  // the last action ended with -}}
  int depth_ = 0;
  std::vector<Token> toks_;
  size_t ti_ = 0;
  Expr else_if_cond_;
  std::vector<std::pair<std::string_view, uint32_t>> vars_;  // range variables in scope, innermost last
};

// ---------------------------------------------------------------------------------------------------------
// Executor: walks the tree for one Execute call. All its state is local, so one tree serves many threads.

bool Truth(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil: return false;
    case Value::Kind::Bool: return v.b;
    case Value::Kind::Int: return v.i != 0;
    case Value::Kind::String: return !v.s.empty();
    case Value::Kind::Record: return true;
    case Value::Kind::List: return v.type->size(v.ptr) != 0;
  }
  return false;
}

std::string_view TypeName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::String: return "string";
    default: return v.type->name;
  }
}

void Print(std::string& out, const Value& v, bool nested) {
  switch (v.kind) {
    case Value::Kind::Nil: out += nested ? "<nil>" : "<no value>"; break;
    case Value::Kind::Bool: out += v.b ? "true" : "false"; break;
    case Value::Kind::Int: {
      fmt::format_int s(v.i);
      out.append(s.data(), s.size());
      break;
    }
    case Value::Kind::String: out += v.s; break;
    case Value::Kind::Record:
      out += '{';
      out += v.type->name;
      out += '}';
      break;
    case Value::Kind::List: {
      out += '[';
      size_t n = v.type->size(v.ptr);
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        Print(out, v.type->at(v.ptr, i), true);
      }
      out += ']';
      break;
    }
  }
}

class Executor {
 public:
  Executor(const Tree& tree, std::string& out) : t_(tree), out_(out), vars_(tree.slots) {}

  void Run(const Value& data) {
    vars_[0] = data;
    List(t_.root, data);
  }

 private:
  [[noreturn]] void Fail(const Expr& e, std::string what) { throw Failure{e.pos, e.end, std::move(what)}; }

  void List(const std::vector<Node>& nodes, const Value& dot) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::Text: out_ += n.text; break;
        case Node::Kind::Print: Print(out_, Eval(n.act->expr, dot), false); break;
        case Node::Kind::If: If(*n.act, dot); break;
        case Node::Kind::Range: Range(*n.act, dot); break;
      }
    }
  }

  void If(const Action& n, const Value& dot) {
    for (const Branch& b : n.branches) {
      if (Truth(Eval(b.cond, dot))) return List(b.body, dot);
    }
    List(n.otherwise, dot);
  }

  void Range(const Action& n, const Value& dot) {
    Value list = Eval(n.expr, dot);
    size_t count = 0;
    if (list.kind == Value::Kind::List) {
      count = list.type->size(list.ptr);
    } else if (list.kind != Value::Kind::Nil) {
      std::string shown;
      Print(shown, list, false);
      Fail(n.expr, fmt::format("range can't iterate over {}", shown));
    }
    if (n.key >= 0) vars_[n.key] = Value{};
    if (n.elem >= 0) vars_[n.elem] = Value{};
    if (count == 0) return List(n.otherwise, dot);
    for (size_t i = 0; i < count; ++i) {
      Value elem = list.type->at(list.ptr, i);
      if (n.key >= 0) vars_[n.key] = Value::Int(static_cast<int64_t>(i));
      if (n.elem >= 0) vars_[n.elem] = elem;
      List(n.body, elem);
    }
  }

  Value Eval(const Expr& e, const Value& dot) {
    Value v;
    switch (e.op) {
      case Expr::Op::Literal: v = e.literal; break;
      case Expr::Op::Dot: v = dot; break;
      case Expr::Op::Var: v = vars_[e.slot]; break;
      case Expr::Op::Call: v = Call(e, dot); break;
      case Expr::Op::Sub: v = Eval(e.args[0], dot); break;
    }
    for (size_t i = 0; i < e.chain.size();) {
      size_t next = e.chain.find('.', i + 1);
      if (next == std::string_view::npos) next = e.chain.size();
      std::string_view name = e.chain.substr(i + 1, next - i - 1);
      i = next;
      if (v.kind == Value::Kind::Record) {
        Value field;
        if (!v.type->field(v.ptr, name, field)) {
          Fail(e, fmt::format("can't evaluate field {} in type {}", name, v.type->name));
        }
        v = field;
      } else if (v.kind == Value::Kind::Nil) {
        Fail(e, fmt::format("nil pointer evaluating .{}", name));
      } else {
        Fail(e, fmt::format("can't evaluate field {} in type {}", name, TypeName(v)));
      }
    }
    return v;
  }

  Value Call(const Expr& e, const Value& dot) {
    const auto& a = e.args;
    switch (e.builtin) {
      case Builtin::None: return CallFunc(e, dot);
      case Builtin::And:
      case Builtin::Or: {
        // Stops at the first argument that decides the result, as Go does.
        Value v;
        for (const Expr& arg : a) {
          v = Eval(arg, dot);
          if (Truth(v) != (e.builtin == Builtin::And)) break;
        }
        return v;
      }
      case Builtin::Not: return Value::Bool(!Truth(Eval(a[0], dot)));
      case Builtin::Len: {
        Value v = Eval(a[0], dot);
        if (v.kind == Value::Kind::String) return Value::Int(static_cast<int64_t>(v.s.size()));
        if (v.kind == Value::Kind::List) return Value::Int(static_cast<int64_t>(v.type->size(v.ptr)));
        if (v.kind == Value::Kind::Nil) Fail(e, "error calling len: len of nil pointer");
        Fail(e, fmt::format("error calling len: len of type {}", TypeName(v)));
      }
      case Builtin::Eq: {
        // All arguments are evaluated first, as for any call.
        Value first = Eval(a[0], dot);
        Value small[8];
        std::vector<Value> many;
        Value* rest = small;
        if (a.size() - 1 > std::size(small)) {
          many.resize(a.size() - 1);
          rest = many.data();
        }
        for (size_t i = 1; i < a.size(); ++i) rest[i - 1] = Eval(a[i], dot);
        for (size_t i = 0; i + 1 < a.size(); ++i) {
          if (Equal(e, first, rest[i])) return Value::Bool(true);
        }
        return Value::Bool(false);
      }
      case Builtin::Ne: {
        Value x = Eval(a[0], dot), y = Eval(a[1], dot);
        return Value::Bool(!Equal(e, x, y));
      }
      case Builtin::Lt:
      case Builtin::Le:
      case Builtin::Gt:
      case Builtin::Ge: {
        Value x = Eval(a[0], dot), y = Eval(a[1], dot);
        int c = Order(e, x, y);
        switch (e.builtin) {
          case Builtin::Lt: return Value::Bool(c < 0);
          case Builtin::Le: return Value::Bool(c <= 0);
          case Builtin::Gt: return Value::Bool(c > 0);
          default: return Value::Bool(c >= 0);
        }
      }
    }
    return Value{};
  }

  Value CallFunc(const Expr& e, const Value& dot) {
    Value small[8];
    std::vector<Value> many;
    Value* args = small;
    if (e.args.size() > std::size(small)) {
      many.resize(e.args.size());
      args = many.data();
    }
    for (size_t i = 0; i < e.args.size(); ++i) args[i] = Eval(e.args[i], dot);
    base::Result<Value> r;
    try {
      r = e.func(std::span<const Value>(args, e.args.size()));
    } catch (const std::exception& ex) {
      Fail(e, fmt::format("error calling {}: {}", e.name, ex.what()));
    }
    if (!r) Fail(e, fmt::format("error calling {}: {}", e.name, r.error().String()));
    return *r;
  }

  bool Equal(const Expr& e, const Value& x, const Value& y) {
    if (x.kind != y.kind) {
      // A missing value equals nothing but is no error.
      if (x.kind == Value::Kind::Nil || y.kind == Value::Kind::Nil) return false;
      Fail(e, fmt::format("error calling {}: incompatible types for comparison", e.name));
    }
    switch (x.kind) {
      case Value::Kind::Nil: return true;
      case Value::Kind::Bool: return x.b == y.b;
      case Value::Kind::Int: return x.i == y.i;
      case Value::Kind::String: return x.s == y.s;
      default: return x.ptr == y.ptr && x.type == y.type;
    }
  }

  int Order(const Expr& e, const Value& x, const Value& y) {
    auto basic = [](const Value& v) {
      return v.kind == Value::Kind::Bool || v.kind == Value::Kind::Int || v.kind == Value::Kind::String;
    };
    if (!basic(x) || !basic(y)) Fail(e, fmt::format("error calling {}: invalid type for comparison", e.name));
    if (x.kind != y.kind) Fail(e, fmt::format("error calling {}: incompatible types for comparison", e.name));
    if (x.kind == Value::Kind::Bool) Fail(e, fmt::format("error calling {}: invalid type for comparison", e.name));
    if (x.kind == Value::Kind::Int) return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
    int c = x.s.compare(y.s);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }

  const Tree& t_;
  std::string& out_;
  std::vector<Value> vars_;
};

}  // namespace

base::Result<Template> Template::Parse(std::string name, std::string text, const FuncMap* funcs) {
  // The tree is in place before parsing: its nodes point into its text.
  if (text.size() >= UINT32_MAX) return base::Failf("template: {}: text too large", name);
  auto tree = std::make_shared<Tree>();
  tree->name = std::move(name);
  tree->text = std::move(text);
  try {
    Parser(*tree, funcs).Run();
  } catch (const Failure& f) {
    return base::Failf("template: {}:{}: {}", tree->name, LineOf(tree->text, f.pos), f.what);
  }
  Template t;
  t.tree_ = std::move(tree);
  return t;
}

base::Status Template::Execute(std::string& out, const Value& data) const {
  if (!tree_) return base::Fail("template: \"\" is an incomplete or empty template");
  out.reserve(out.size() + tree_->text.size());
  try {
    Executor(*tree_, out).Run(data);
  } catch (const Failure& f) {
    std::string_view text = tree_->text;
    size_t nl = f.pos == 0 ? std::string_view::npos : text.rfind('\n', f.pos - 1);
    // The column counts bytes from the start of the line, from 0, as Go's templates do.
    size_t col = f.pos - (nl == std::string_view::npos ? 0 : nl + 1);
    return base::Failf("template: {}:{}:{}: executing \"{}\" at <{}>: {}", tree_->name, LineOf(text, f.pos), col,
                       tree_->name, text.substr(f.pos, f.end - f.pos), f.what);
  }
  return base::Ok();
}

const std::string& Template::Name() const {
  static const std::string empty;
  return tree_ ? tree_->name : empty;
}

}  // namespace kemor::util::texttemplate
