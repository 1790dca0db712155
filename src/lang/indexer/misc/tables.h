#pragma once
// The word tables of the misc keyword and meta tools.

namespace kemor::lang::indexer::misc {

inline constexpr const char* kCommonKeywords[] = {
    "if", "else", "while", "for", "break", "continue", "return", "public", "private", "protected",
    "class", "func", "default", "def", "var", "int", "float", "double", "String", "char",
    "boolean", "print", "println", "main", "args", "static", "void", "import", "from", "export"};

inline constexpr const char* kMarkupLanguages[] = {"freeMarker", "html", "vue", "xml", "xslt", "velocity", "restructuredtext", "tex"};

inline constexpr const char* kHtmlElements[] = {
    "html", "head", "title", "base", "link", "meta", "style", "script", "noscript", "body", "section", "nav",
    "article", "aside", "h1", "h2", "h3", "h4", "h5", "h6", "header", "footer", "address", "main", "p", "hr",
    "pre", "blockquote", "ol", "ul", "li", "dl", "dt", "dd", "figure", "figcaption", "div", "a", "em", "strong",
    "small", "s", "cite", "q", "dfn", "abbr", "data", "time", "code", "var", "samp", "kbd", "sub", "sup", "i",
    "b", "u", "mark", "ruby", "rt", "rp", "bdi", "bdo", "span", "br", "wbr", "ins", "del", "img", "iframe",
    "embed", "object", "param", "video", "audio", "source", "track", "canvas", "map", "area", "table", "caption",
    "th", "td", "tr", "thead", "tbody", "tfoot", "col", "colgroup", "button", "datalist", "optgroup", "option",
    "textarea", "output", "progress", "meter", "fieldset", "legend", "label", "form", "input", "select",
    "details", "summary", "menu", "menuitem"};

inline constexpr const char* kDeclarationPatterns[] = {
    R"(\bfunc\s+(\w+))", R"(\bfunction\s+(\w+))", R"(\bclass\s+(\w+))", R"(\bdef\s+(\w+))", R"(\blet\s+(\w+))",
    R"(\bvar\s+(\w+))", R"(\bconst\s+(\w+))", R"(\bif\s+(\w+))", R"(\bfor\s+(\w+))", R"(\bwhile\s+(\w+))",
    R"(\bstruct\s+(\w+))", R"(\benum\s+(\w+))", R"(\btype\s+(\w+))", R"(\binterface\s+(\w+))",
    R"(\bmodule\s+(\w+))", R"(\bnames(?:pace|p)\b\s+(\w+))", R"(\bpackage\s+(\w+))",
    R"(\b(?:int|float|double|char|string|bool)\s+(\w+))"};

inline constexpr const char* kKeepBodyKeywords[] = {"struct", "class", "message", "object"};

inline constexpr const char* kPlainFileLanguages[] = {
    "lua", "sas", "sql", "yacc", "vhdl", "yaml", "html", "json", "ruby", "maple", "ocaml", "shell", "cmake",
    "ipynb", "others", "prolog", "python", "elixir", "erlang", "matlab", "f-sharp", "haskell", "makefile",
    "markdown", "batchfile", "dockerfile", "powershell", "properties", "mathematica", "visual-basic",
    "restructuredtext", "java-server-pages"};

inline constexpr const char* kControlWords[] = {"for", "while", "else", "if", "switch", "case", "default", "try",
                                                "catch", "finally", "do", "match"};

}  // namespace kemor::lang::indexer::misc
