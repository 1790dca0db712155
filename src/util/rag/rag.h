#pragma once
// Retrieval chunks: chunk ids, code windows and token-limited cuts, the definition nodes of the
// syntax-tree splitters, dotted path repair, and the clean-up of old index folders. The id formats
// are stored by the retrieval indexes: a change orphans every stored entry.

#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util::rag {

class DefinitionNode {
 public:
  DefinitionNode() = default;
  DefinitionNode(std::optional<TSNode> mainBlock, std::optional<std::vector<TSNode>> comments, std::optional<TSNode> body)
      : mainBlock_(mainBlock), comments_(std::move(comments)), body_(body) {}
  // An empty node (ts_node_is_null) when absent.
  TSNode MainBlock() const { return mainBlock_.value_or(TSNode{}); }
  TSNode Body() const { return body_.value_or(TSNode{}); }
  std::vector<TSNode> Comments() const { return comments_.value_or(std::vector<TSNode>{}); }

 private:
  std::optional<TSNode> mainBlock_;
  std::optional<std::vector<TSNode>> comments_;
  std::optional<TSNode> body_;
};

DefinitionNode NewDefinitionNode(std::optional<TSNode> mainBlock, std::optional<std::vector<TSNode>> comments,
                                 std::optional<TSNode> body);
std::vector<DefinitionNode> MapValuesToArray(const std::map<std::string, DefinitionNode>& m);
bool ContainsType(const std::vector<std::string>& e, std::string_view t);
// The run of named siblings just before the node whose types are listed, in source order.
std::vector<TSNode> GetComment(TSNode node, const std::vector<std::string>& commentTypes);
TSNode GetParentByType(TSNode node, const std::vector<std::string>& types);
TSNode GetChildByType(TSNode node, const std::vector<std::string>& types);
// The indentation of the line on which block starts.
std::string FindNewIndent(std::string_view code, TSNode block);

// Removes every folder in indexPath not named version.
base::Status ClearIndexDir(const std::string& indexPath, const std::string& version);
// Keeps at most maxProjects project folders under indexRootPath/version, removing the oldest that are
// at least maxAge old.
base::Status CleanupOldIndexDirs(const std::string& indexRootPath, const std::string& version, int maxProjects,
                                 std::chrono::nanoseconds maxAge);

// A dotted path such as com.acme.Foo.java turned into com/acme/Foo.java when that exists.
std::pair<std::string, bool> RepairFilepath(const std::string& filePath);

// Empty, or one chunk of the lines around row; the error is always none.
std::pair<std::vector<std::string>, base::Status> GetCodeChunkByLimit(std::string_view code, uint32_t row,
                                                                      uint32_t aboveRowLimit, uint32_t belowRowLimit);
// MD5 / SHA-256 hex of the path's bytes followed by the content's.
std::string GetChunkId(std::string_view filePath, std::string_view content);
std::string GetChatChunkId(std::string_view filePath, std::string_view content);
base::Result<std::string> GetFileContentByLine(const std::string& filePath, uint32_t startLine, uint32_t endLine);
// (the leading lines that fit, their cost)
std::pair<std::string, int> GetContentByLimitTokenSimple(std::string_view code, int limitTokens);

}  // namespace kemor::util::rag
