#pragma once
// Records of the symbol index, reduced to what their current readers use.

#include <map>
#include <string>
#include <vector>

namespace kemor::lang::indexer {

// One type reference of a signature; its contents are not read yet.
struct UnifiedType {};

struct UnifiedMethod {
  // Argument name -> its types.
  std::map<std::string, std::vector<UnifiedType>> Args;
  std::string MethodSignature;
};

}  // namespace kemor::lang::indexer
