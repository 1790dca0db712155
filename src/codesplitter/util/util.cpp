#include "codesplitter/util/util.h"

#include <array>
#include <utility>

#include "util/rag/rag.h"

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

std::string BaseName(std::string_view filePath) {
  while (filePath.size() > 1 && filePath.back() == '/') filePath.remove_suffix(1);
  if (filePath.empty()) return ".";
  if (filePath == "/") return "/";
  const size_t slash = filePath.rfind('/');
  return std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
}

}  // namespace kemor::codesplitter::util
