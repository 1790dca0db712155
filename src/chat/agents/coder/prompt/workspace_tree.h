#pragma once
// What the coding agent's user prompt says about the workspace: the folder trees of a session's first
// turn, shared out over one token budget, and the notes on files the user changed or rejected since the
// agent last answered.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/records.h"

namespace kemor::prompt {
struct ContextDetail;
}
namespace kemor::tree {
class MerkleTree;
}

namespace kemor::chat::agents::coder::prompt {

using ContextDetailPtr = std::shared_ptr<::kemor::prompt::ContextDetail>;

// The token budget of all trees, the least share of one folder and what each folder beyond the first
// takes off the per-folder cap.
inline constexpr int kWorkspaceTreeMaxTokens = 3000;
inline constexpr int kWorkspaceTreeMinTokens = 100;
inline constexpr int kWorkspaceTreeReservedTokens = 100;
inline constexpr const char* kWorkspaceTreeIndent = "\xe2\x94\x82   ";  // "│   "

// One folder that takes part: its path, its tree and its weight (directories + 2 × indexed files).
struct innerWorkspaceTreeInfo {
  std::string workspacePath;
  std::shared_ptr<::kemor::tree::MerkleTree> mtree;
  int64_t nodeCount = 0;
};

// The trees of the folders with a URI, each "[path]\n" and its rendering, joined by line feeds after a
// leading line feed. Folders are fetched and counted in parallel and rendered in order; a folder of
// weight 0 or whose rendering is empty or "." is left out.
std::string BuildWorkspaceTrees(const std::vector<definition::WorkspaceFolder>& folders);

// The per-folder token cap for n folders, and a folder's share of the budget by weight.
int WorkspaceTreeCap(size_t n);
int WorkspaceTreeShare(size_t n, int64_t weight, int64_t totalWeight);

// Notes on the session's working-space files that the editor now holds with other content, in the
// working space's order; on about "file.change.append.new.rate" percent of the turns.
std::vector<ContextDetailPtr> BuildModifiedFileNotes(const base::Context& ctx, const std::string& sessionId,
                                                     const std::string& projectPath);

// The notes for the given working-space items (key the path, value the content the agent left): at most
// `limit` of the newest (-1: all), a diff shown in full when format is "diff" and it has at most
// lineLimit lines.
std::vector<ContextDetailPtr> ModifiedFileNotes(const base::Context& ctx,
                                                const std::vector<definition::ContextItem>& items,
                                                const std::string& projectPath, int64_t limit, int64_t lineLimit,
                                                const std::string& format);

// A note on a file whose change the user rejected.
ContextDetailPtr RejectedFileNote(const std::string& path);

// The paths of the files whose changes the user rejected in the turn before requestId and had not
// rejected in the one before that.
base::Result<std::vector<std::string>> getRejectedFilesPaths(const base::Context& ctx, const std::string& sessionId,
                                                             const std::string& requestId);
// The files of snapshotId with status "REJECTED" that prevSnapshotId (may be empty) does not also hold
// as rejected, in listing order.
base::Result<std::vector<std::string>> compareSnapshotsForRejectedFiles(const base::Context& ctx,
                                                                        const std::string& snapshotId,
                                                                        const std::string& prevSnapshotId);

}  // namespace kemor::chat::agents::coder::prompt
