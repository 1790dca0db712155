#pragma once
// Helpers that know one language: Java imports, class names, headers and classifications, the caret
// test after a Python block, and a bracket-balance check per language for generated code.

#include <tree_sitter/api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::util {

// The call forms of the methods every Java class inherits.
extern const std::vector<std::string> JavaBuiltinMethods;

std::string GetJavaImportContent(std::string_view code, TSNode node);
std::string GetJavaClassName(std::string_view classFullName);
std::string GetJavaNodeHeaderCode(std::string_view code, TSNode node, bool ignoreAnnotation);
bool IsJavaDataBean(std::string_view classSignature);
bool IsJavaClassDefaultMethod(std::string_view methodSignature);
bool CaretNearPythonNode(std::string_view nodeContent, TSNode classOrFuncNode, uint32_t row, uint32_t column);
// True when rewriteCode has no braces, or fileContent's brackets balance for the language ("java",
// "javascript", "python", "vue" or "xml"; other languages always balance).
bool IsBracketsBalanced(std::string_view fileContent, std::string_view language, std::string_view rewriteCode);

namespace brackets {
bool JavaBalanced(std::string_view s);
bool JavaScriptBalanced(std::string_view s);
bool PythonBalanced(std::string_view s);
bool XmlBalanced(std::string_view s);
bool VueBalanced(std::string_view s);
}  // namespace brackets

}  // namespace kemor::util
