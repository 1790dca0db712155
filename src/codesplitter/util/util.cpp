#include "codesplitter/util/util.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "util/rag/rag.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kemor::codesplitter::util {
namespace {

// Language, then its suffixes, in matching order.
struct LanguageSuffixes {
  const char* Language;
  std::initializer_list<const char*> Suffixes;
};

const std::vector<std::pair<std::string, std::string>>& SuffixTable() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    static const LanguageSuffixes rows[] = {
        {"ada", {".ada", ".ads", ".adb"}}, {"agda", {".agda"}}, {"alloy", {".als"}}, {"antlr", {".g"}},
        {"applescript", {".applescript"}}, {"assembly", {".asm"}}, {"augeas", {".aug"}}, {"awk", {".awk"}},
        {"batchfile", {".bat", ".cmd"}}, {"bluespec", {".bsv"}}, {"c-sharp", {".cs"}}, {"clojure", {".clj"}},
        {"cmake", {".cmake"}}, {"coffeescript", {".coffee"}}, {"common-lisp", {".lisp", ".cl", ".lsp"}},
        {"c/c++", {".cpp", ".cxx", ".cc", ".hpp", ".c", ".h"}}, {"css", {".css", ".scss"}}, {"cuda", {".cu"}},
        {"dart", {".dart"}}, {"dockerfile", {"dockerfile"}}, {"elixir", {".ex", ".exs"}}, {"elm", {".elm"}},
        {"emacs-lisp", {".el"}}, {"erlang", {".erl"}}, {"f-sharp", {".fs"}}, {"fortran", {".f90", ".f"}},
        {"glsl", {".glsl"}}, {"go", {".go"}}, {"groovy", {".groovy"}}, {"haskell", {".hs"}},
        {"html", {".html", ".htm", ".phtml"}}, {"idris", {".idr"}}, {"isabelle", {".thy"}}, {"java", {".java"}},
        {"java-server-pages", {".jsp"}}, {"javascript", {".js", ".jsx", ".mjs"}}, {"json", {".json"}},
        {"julia", {".jl"}}, {"kotlin", {".kt"}}, {"lean", {".lean"}}, {"lua", {".lua"}}, {"makefile", {"makefile"}},
        {"maple", {".mpl"}}, {"markdown", {".md", ".markdown"}}, {"mathematica", {".m"}}, {"matlab", {".matlab"}},
        {"ocaml", {".ml", ".mli"}}, {"pascal", {".pas"}}, {"perl", {".pl"}}, {"php", {".php"}},
        {"powershell", {".ps1", ".psm1", ".psd1"}}, {"protocol-buffer", {".proto"}}, {"python", {".py"}},
        {"r", {".r"}}, {"racket", {".rkt"}}, {"restructuredtext", {".rst"}}, {"rmarkdown", {".rmd"}},
        {"ruby", {".rb"}}, {"rust", {".rs"}}, {"sas", {".sas"}}, {"scala", {".scala"}},
        {"scheme", {".scm", ".ss", ".sls", ".sps"}}, {"shell", {".sh"}}, {"smalltalk", {".st"}},
        {"solidity", {".sol"}}, {"sparql", {".sparql"}}, {"sql", {".sql"}}, {"stan", {".stan"}},
        {"standard-ml", {".sml"}}, {"stata", {".do"}}, {"systemverilog", {".sv"}}, {"tcl", {".tcl"}},
        {"tcsh", {".csh", ".tcsh"}}, {"tex", {".tex"}}, {"thrift", {".thrift"}}, {"toml", {".toml"}},
        {"typescript", {".ts", ".tsx"}}, {"vue", {".vue"}}, {"verilog", {".v"}}, {"vhdl", {".vhd", ".vhdl"}},
        {"visual-basic", {".vb"}}, {"xslt", {".xsl", ".xslt"}}, {"yacc", {".y"}}, {"yaml", {".yaml", ".yml"}},
        {"xml", {".xml"}}, {"freeMarker", {".ftl"}}, {"velocity", {".vm"}}, {"arkts", {".ets"}},
        {"plantUML", {".puml", ".plantuml"}}, {"coco", {".atg", ".boo"}},
        {"asp/xhtml", {".asp", ".aspx", ".asax", ".asmx", ".master", ".ascx"}}, {"patch", {".diff", ".patch"}},
        {"actionscript", {".as"}}, {"hlsl", {".fx"}}, {"ini", {".cfg", ".conf", ".ini", ".iss"}},
        {"squirrel", {".nut"}}, {"properties", {".properties"}}, {"ipynb", {".ipynb"}}, {"vtl", {".vtl"}},
        {"plainText", {".txt", ".log"}},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : rows) {
      for (const char* suffix : row.Suffixes) out.emplace_back(suffix, row.Language);
    }
    return out;
  }();
  return table;
}

}  // namespace

std::string GetChunkId(std::string_view filePath, std::string_view content) {
  return ::kemor::util::rag::GetChatChunkId(filePath, content);
}

std::string GetLanguageByFilePath(std::string_view uri, bool useOther) {
  std::string lower(uri);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view l(lower);
  for (const auto& [suffix, language] : SuffixTable()) {
    if (l.size() >= suffix.size() && l.substr(l.size() - suffix.size()) == suffix) return language;
  }
  return GetFileLanguageSuffix(lower, useOther);
}

std::string FileExtension(std::string_view filePath) {
  const size_t dot = filePath.rfind('.');
  if (dot == std::string_view::npos) return "";
  const size_t slash = filePath.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return "";
  return std::string(filePath.substr(dot + 1));
}

size_t Find(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  if (needle.size() == 1) return text.find(needle[0], from);
  if (text.size() - from < needle.size()) return std::string_view::npos;
  const size_t last = text.size() - needle.size();  // the last start that fits
  const char* p = text.data();
  // The first byte is known to match.
  auto matchesAt = [&](size_t at) { return std::memcmp(p + at + 1, needle.data() + 1, needle.size() - 1) == 0; };
  size_t i = from;
#if defined(__SSE2__)
  // Sixteen starts at a time; the second bytes of all sixteen lie inside the text.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i second = _mm_set1_epi8(needle[1]);
  for (; i + 15 <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(hits));
      if (matchesAt(at)) return at;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (p[i] == needle[0] && matchesAt(i)) return i;
  }
  return std::string_view::npos;
}

std::string BaseName(std::string_view filePath) {
  while (filePath.size() > 1 && filePath.back() == '/') filePath.remove_suffix(1);
  if (filePath.empty()) return ".";
  if (filePath == "/") return "/";
  const size_t slash = filePath.rfind('/');
  return std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
}

}  // namespace kemor::codesplitter::util
