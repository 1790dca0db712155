#include "util/symbol/symbol.h"

#include <openssl/sha.h>

#include <map>

#include "util/collection/hash_set.h"

namespace kemor::util::symbol {

std::string HashQualifiedName(std::string_view input) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

std::string ExtractMethodName(const lang::indexer::UnifiedMethod& method) {
  std::map<std::string, int64_t> pos;
  for (const auto& [name, types] : method.Args) {
    size_t p = method.MethodSignature.find(name);
    pos[name] = p == std::string::npos ? -1 : static_cast<int64_t>(p);
  }
  std::string out = "(";
  bool first = true;
  for (const auto& n : collection::MapToStringSlice(pos)) {
    if (!first) out += ",";
    out += n;
    first = false;
  }
  return out + ")";
}

std::string convertCppMeta2Symbol(std::string_view metaName) {
  size_t at = metaName.find('@');
  return std::string(at == std::string_view::npos ? metaName : metaName.substr(at + 1));
}

std::string convertGoMeta2Symbol(std::string_view metaName) {
  std::string s(metaName);
  if (size_t d = s.find('$'); d != std::string::npos) s[d] = '@';
  return s;
}

std::string ConvertMeta2Symbol(std::string_view language, std::string_view metaName) {
  return language == "c/c++" ? convertCppMeta2Symbol(metaName) : convertGoMeta2Symbol(metaName);
}

std::string GetClassSimpleSymbol(std::string_view language, std::string_view metaName) {
  std::string s = ConvertMeta2Symbol(language, metaName);
  size_t dot = s.rfind('.');
  return dot == std::string::npos ? s : s.substr(dot + 1);
}

}  // namespace kemor::util::symbol
