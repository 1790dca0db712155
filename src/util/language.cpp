#include "util/language.h"

#include <chrono>
#include <random>

#include "util/lang/lang_type.h"

namespace kemor::util {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The suffix chain: the language document's suffixes with the chain's own differences.
const std::vector<std::pair<std::string, std::string>>& Chain() {
  static const std::vector<std::pair<std::string, std::string>> chain = [] {
    std::vector<std::pair<std::string, std::string>> c;
    c.emplace_back(".gradle.kts", "gradle");  // before ".kts"
    const lang::LangTypeSet& table = lang::LangTypeMapping();
    static const char* order[] = {
        "ada", "agda", "alloy", "antlr", "applescript", "assembly", "augeas", "awk", "batchfile", "bluespec",
        "c-sharp", "clojure", "cmake", "coffeescript", "common-lisp", "c/c++", "css", "cuda", "dart", "dockerfile",
        "elixir", "elm", "emacs-lisp", "erlang", "f-sharp", "fortran", "glsl", "go", "groovy", "haskell", "html",
        "idris", "isabelle", "java", "java-server-pages", "javascript", "json", "julia", "kotlin", "lean", "lua",
        "makefile", "maple", "markdown", "mathematica", "matlab", "ocaml", "pascal", "perl", "php", "powershell",
        "protocol-buffer", "python", "r", "racket", "restructuredtext", "rmarkdown", "ruby", "rust", "sas",
        "scala", "scheme", "squirrel", "shell", "smalltalk", "solidity", "sparql", "sql", "stan", "standard-ml",
        "stata", "systemverilog", "tcl", "tcsh", "tex", "thrift", "typescript", "vue", "verilog", "vhdl",
        "visual-basic", "xslt", "yacc", "yaml", "xml", "freeMarker", "velocity", "arkts", "asp/xhtml", "patch",
        "actionscript", "hlsl", "vtl", "ini", "plantUML"};
    for (const char* l : order) {
      auto it = table.LangToExts.find(l);
      if (it == table.LangToExts.end()) continue;
      for (const auto& ext : it->second) {
        if (ext == ".sass" || ext == ".less") continue;
        c.emplace_back(ext, l);
      }
    }
    for (auto [ext, l] : std::initializer_list<std::pair<const char*, const char*>>{
             {".csproj", "csproj"}, {".gradle", "gradle"}, {".toml", "toml"}, {".properties", "properties"},
             {".ipynb", "ipynb"}, {".atg", "coco"}, {".boo", "coco"}, {".txt", "txt"}, {".log", "plainText"}}) {
      c.emplace_back(ext, l);
    }
    return c;
  }();
  return chain;
}

}  // namespace

std::string GetLanguageByFilePath(std::string_view uri) {
  const lang::LangTypeSet& table = lang::LangTypeMapping();
  if (table.IsValid()) {
    size_t slash = uri.rfind('/');
    return table.GetLanguages(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
  }
  return GetLanguageExtByFilePath(uri, false);
}

std::string GetLanguageExtByFilePath(std::string_view uri, bool useOther) {
  std::string lower = Lower(uri);
  for (const auto& [ext, l] : Chain()) {
    if (EndsWith(lower, ext)) return l;
  }
  return GetFileLanguageSuffix(lower, useOther);
}

std::string GetFileLanguageSuffix(std::string_view uri, bool useOther) {
  if (uri.empty()) return "";
  if (uri.substr(0, 8) == "untitled") return "untitled";
  size_t slash = uri.rfind('/');
  std::string_view part = slash == std::string_view::npos ? uri : uri.substr(slash);
  size_t dot = part.rfind('.');
  if (dot == std::string_view::npos) {
    if (containsIgnoreCase(part, "dockerfile")) return "dockerfile";
    if (containsIgnoreCase(part, "makefile")) return "makefile";
    return "plainText";
  }
  if (useOther) return "others";
  return std::string(part.substr(dot + 1));
}

bool containsIgnoreCase(std::string_view fileName, std::string_view fileIdentifier) {
  if (fileName.empty() || fileIdentifier.empty()) return false;
  return Lower(fileName).find(Lower(fileIdentifier)) != std::string::npos;
}

const std::unordered_map<std::string, std::vector<std::string>>& RelateLanguage() {
  static const std::unordered_map<std::string, std::vector<std::string>> m = {
      {"javascript", {"css", "typescript"}}, {"typescript", {"css", "javascript"}},
      {"vue", {"css", "javascript", "typescript"}}, {"java-server-pages", {"java"}}, {"xml", {"java", "python"}},
      {"java", {"yaml", "properties"}}, {"html", {"css", "javascript", "typescript"}}, {"ipynb", {"python"}}};
  return m;
}

std::unordered_set<std::string> GetRelateLanguage(const std::string& language) {
  std::unordered_set<std::string> out{language};
  if (auto it = RelateLanguage().find(language); it != RelateLanguage().end()) out.insert(it->second.begin(), it->second.end());
  return out;
}

const std::unordered_map<std::string, std::unordered_set<std::string>>& LangDataTypes() {
  static const std::unordered_map<std::string, std::unordered_set<std::string>> m = {
      {"java",
       {"void", "boolean", "byte", "char", "short", "int", "long", "float", "double", "String", "Long", "Integer",
        "Double", "Boolean", "Character", "Byte", "Short", "Float", "StringBuffer", "StringBuilder", "ArrayList",
        "HashMap", "HashSet", "LinkedList", "LinkedHashMap", "LinkedHashSet", "TreeMap", "TreeSet", "Date",
        "Calendar", "SimpleDateFormat", "Random", "Math", "System", "Collections", "Arrays", "List", "Set", "Map",
        "Iterator", "Comparator", "Comparable", "Cloneable", "Serializable", "Runnable", "Thread", "ThreadGroup",
        "ThreadLocal", "StackTraceElement", "StackTrace", "Stack", "StackFrame", "StackFrameInfo",
        "StackFrameInfoList", "Object", "Exception", "Throwable", "Error", "RuntimeException",
        "NullPointerException", "ClassCastException", "ArrayIndexOutOfBoundsException", "IllegalArgumentException",
        "IllegalStateException", "IndexOutOfBoundsException", "NoSuchElementException", "NoSuchFieldException",
        "NoSuchMethodException", "UnsupportedOperationException", "ArithmeticException",
        "IllegalThreadStateException", "InterruptedException", "ClassNotFoundException", "IOException",
        "FileNotFoundException", "EOFException", "UnsupportedEncodingException", "CloneNotSupportedException",
        "IllegalAccessException", "InstantiationException", "InvocationTargetException"}},
      {"go",
       {"void", "bool", "byte", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "int",
        "uint", "uintptr", "float", "float32", "float64", "string", "error", "map", "any"}},
      {"c/c++",
       {"void", "enum", "byte", "char", "short", "int", "long", "float", "double", "int64_t", "int32_t", "int16_t",
        "int8_t", "uint64_t", "uint32_t", "uint16_t", "uint8_t", "size_t", "ssize_t", "off_t", "ptrdiff_t",
        "time_t", "clock_t", "intptr_t", "uintptr_t", "intmax_t", "uintmax_t", "int8", "int16", "int32", "int64",
        "uint8", "uint16", "uint32", "uint64", "vector", "std::vector"}},
      {"c-sharp",
       {"System", "sbyte", "byte", "short", "ushort", "int", "uint", "long", "ulong", "float", "double", "decimal",
        "bool", "char", "string", "String", "object", "dynamic", "void", "Task", "Action", "Func"}},
      {"python",
       {"None", "True", "False", "bool", "byte", "char", "short", "int", "long", "float", "double", "string", "list",
        "dict", "set"}},
      {"kotlin",
       {"Int", "Long", "Short", "Byte", "Float", "Double", "Char", "String", "Boolean", "StringBuffer",
        "StringBuilder", "ArrayList", "HashMap", "HashSet", "LinkedList", "LinkedHashMap", "LinkedHashSet",
        "TreeMap", "TreeSet", "Date"}}};
  return m;
}

const std::unordered_map<std::string, std::vector<std::string>>& LangCommonImportPrefixes() {
  static const std::unordered_map<std::string, std::vector<std::string>> m = {
      {"java",
       {"java.", "javax.", "javafx.", "sun.", "org.apache.", "org.springframework.", "lombok.", "org.projectlombok",
        "org.aspectj.", "org.hibernate.", "org.junit.", "org.mockito.", "org.powermock.", "org.testng.",
        "org.jmock.", "org.slf4j", "ch.qos.logback", "kotlin.", "com.fasterxml.", "com.yelto.brisko",
        "org.mockito", "org.mybatis.", "io.swagger.", "io.springfox.", "com.github.swaggerdoc.", "org.springdoc.",
        "net.logstash.logback", "android.", "androidx."}}};
  return m;
}

const std::vector<std::string>& GoStdPackages() {
  static const std::vector<std::string> v = {
      "archive", "bufio", "builtin", "bytes", "cmp", "compress", "container", "context", "crypto", "database",
      "debug", "embed", "encoding", "errors", "expvar", "flag", "fmt", "go", "hash", "html", "image", "index",
      "io", "log", "maps", "math", "mime", "net", "os", "path", "plugin", "reflect", "regexp", "runtime",
      "slices", "sort", "strconv", "strings", "sync", "syscall", "testing", "text", "time", "unicode", "unsafe"};
  return v;
}

std::string GetNormFilePath(std::string_view filePath) {
  if (!EndsWith(filePath, ".class")) return std::string(filePath);
  std::string path(filePath);
  if (size_t jar = path.rfind(".jar"); jar != std::string::npos) {
    path = path.substr(jar + 4);
    size_t s = path.find_first_not_of("/\\!:");
    path = s == std::string::npos ? std::string() : path.substr(s);
  }
  std::string out;
  for (size_t pos = 0;;) {
    size_t hit = path.find(".class", pos);
    if (hit == std::string::npos) {
      out.append(path, pos, std::string::npos);
      break;
    }
    out.append(path, pos, hit - pos);
    out += ".java";
    pos = hit + 6;
  }
  return out;
}

bool IsJavaCommonImport(std::string_view importContent) {
  for (const auto& p : LangCommonImportPrefixes().at("java")) {
    if (importContent.substr(0, p.size()) == p) return true;
  }
  return false;
}

bool IsGoCommonImport(std::string_view importContent) {
  if (importContent.empty()) return true;
  static const std::unordered_set<std::string> set(GoStdPackages().begin(), GoStdPackages().end());
  return set.count(std::string(importContent.substr(0, importContent.find('/')))) != 0;
}

std::unordered_set<std::string> GetIndexedImportSet(const base::Context& /*ctx*/, const std::string& lang,
                                                    const std::unordered_map<std::string, std::string>& importDefs) {
  std::unordered_set<std::string> out;
  for (const auto& [key, value] : importDefs) {
    if (lang == "go") {
      std::string part = key.substr(0, key.find('.'));
      if (!part.empty()) out.insert(part);
    } else {
      out.insert(key);
    }
  }
  return out;
}

int GetFilePriority(std::string_view filePath) {
  static const std::unordered_set<std::string> high = {
      ".c", ".h", ".go", ".hh", ".js", ".kt", ".md", ".py", ".rs", ".sh", ".ts", ".bat", ".cjs", ".cmd",
      ".cpp", ".css", ".h++", ".hpp", ".htm", ".hxx", ".jsx", ".lua", ".mjs", ".php", ".rst", ".tsx", ".txt",
      ".vue", ".html", ".java", ".less", ".sass", ".scss", ".styl", ".vuex", ".cmake", ".ipynb", ".scala",
      ".stylus", ".dockerfile"};
  static const std::unordered_set<std::string> mid = {".env", ".ini", ".xml", ".json", ".toml", ".yaml", ".properties"};
  size_t slash = filePath.rfind('/');
  std::string_view base = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
  int value = high.count(ext) ? 80 : mid.count(ext) ? 60 : 50;
  thread_local std::mt19937 rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return value + static_cast<int>(rng() % 10);
}

}  // namespace kemor::util
