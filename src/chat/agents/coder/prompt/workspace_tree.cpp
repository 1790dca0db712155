#include "chat/agents/coder/prompt/workspace_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "base/clock.h"
#include "base/strings.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "ide/file_content.h"
#include "prompt/context_detail.h"
#include "storage/database/workspace_orm.h"
#include "storage/sqlite/sqlite.h"
#include "tree/merkle_tree.h"
#include "util/text_diff.h"
#include "util/uri/uri.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder::prompt {

namespace {

namespace lg = ::kemor::common::logging;
namespace exp = ::kemor::core::experiment;
constexpr std::string_view kTreeFlagScope = "client";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JoinLines(const std::vector<std::string>& lines, size_t from) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// The path relative to base as a lexical walk gives it; false when none exists.
bool RelativeTo(const std::string& path, const std::string& base, std::string& out) {
  if (base.empty()) return false;
  std::filesystem::path p(path), b(base);
  if (p.is_absolute() != b.is_absolute()) return false;
  auto rel = p.lexically_normal().lexically_relative(b.lexically_normal());
  if (rel.empty()) return false;
  out = rel.string();
  return true;
}

ContextDetailPtr Note(const std::string& identifier, const std::string& provider, std::string content) {
  auto d = std::make_shared<::kemor::prompt::ContextDetail>();
  d->Identifier = identifier;
  d->ProviderName = provider;
  d->RenderedContent = std::move(content);
  return d;
}

bool RateSelectsThisTurn(int64_t rate) {
  std::mt19937 gen(static_cast<uint32_t>(base::GetClock().Now().time_since_epoch().count()));
  std::uniform_int_distribution<int> draw(0, 99);
  return rate >= draw(gen) + 1;
}

}  // namespace

int WorkspaceTreeCap(size_t n) {
  if (n <= 1 || n > 30) return kWorkspaceTreeMaxTokens;
  return kWorkspaceTreeMaxTokens - kWorkspaceTreeReservedTokens * static_cast<int>(n - 1);
}

int WorkspaceTreeShare(size_t n, int64_t weight, int64_t totalWeight) {
  if (totalWeight < 1 || n < 2) return kWorkspaceTreeMaxTokens;
  auto share = static_cast<int>(kWorkspaceTreeMaxTokens * weight / totalWeight);
  return std::max(share, kWorkspaceTreeMinTokens);
}

std::string BuildWorkspaceTrees(const std::vector<definition::WorkspaceFolder>& folders) {
  std::vector<const definition::WorkspaceFolder*> taking;
  for (const auto& f : folders) {
    if (!f.uri.empty()) taking.push_back(&f);
  }
  const size_t n = taking.size();
  std::vector<innerWorkspaceTreeInfo> infos(n);
  base::WaitGroup wg;
  for (size_t i = 0; i < n; ++i) {
    wg.Add(1);
    base::Go([&, i] {
      innerWorkspaceTreeInfo info;
      info.workspacePath = ::kemor::util::uri::URIToPath(taking[i]->uri);
      info.mtree = ::kemor::tree::NewWorkspaceMerkleTree(info.workspacePath);
      if (info.mtree) info.nodeCount = info.mtree->GetNotLeafNodeCount() + 2 * info.mtree->GetLeafNodeCount(true);
      infos[i] = std::move(info);
      wg.Done();
    });
  }
  wg.Wait();

  int64_t total = 0;
  for (const auto& info : infos) total += info.nodeCount;
  const int cap = WorkspaceTreeCap(n);
  std::vector<std::string> parts;
  for (const auto& info : infos) {
    if (info.nodeCount <= 0 || !info.mtree) continue;
    ::kemor::tree::RenderOptions options;
    options.MaxTokens = std::min(cap, WorkspaceTreeShare(n, info.nodeCount, total));
    options.IndentChars = kWorkspaceTreeIndent;
    std::string rendered = info.mtree->GetTree(options);
    if (rendered.empty() || rendered == ".") continue;
    parts.push_back("[" + info.workspacePath + "]\n" + rendered);
  }
  return "\n" + JoinLines(parts, 0);
}

std::vector<ContextDetailPtr> ModifiedFileNotes(const base::Context& ctx,
                                                const std::vector<definition::ContextItem>& items,
                                                const std::string& projectPath, int64_t limit, int64_t lineLimit,
                                                const std::string& format) {
  std::vector<ContextDetailPtr> notes;
  int64_t looked = 0;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (limit != -1 && looked >= limit) break;
    ++looked;
    const auto& item = *it;
    auto current = ::kemor::ide::GetFileContent(ctx, item.key, projectPath, ::kemor::util::NewUUID());
    if (!current) {
      lg::FromContext(ctx).Debugf("getFileContent from ide failed, errMsg:{}", current.error().String());
      continue;
    }
    if (!item.value.is_string() || item.value.get_ref<const std::string&>() == *current) continue;
    auto diff = ::kemor::util::GetDiff(item.value.get_ref<const std::string&>(), *current);
    std::string diffText = diff ? *diff : std::string();
    auto pieces = SplitLines(diffText);
    if (pieces.size() > 3) diffText = JoinLines(pieces, 3);
    std::string rel;
    if (!RelativeTo(item.key, projectPath, rel)) rel = item.key;
    std::string text;
    if (format == "diff" && static_cast<int64_t>(pieces.size()) - 3 <= lineLimit) {
      text = fmt::format(
          "The user has made the following changes to the file {}:\n```\n{}\n```\nPlease ensure the changes are not "
          "ignored in subsequent file edits\n",
          rel, diffText);
    } else {
      text = fmt::format("The user has made some changes to the file {}\n", rel);
    }
    notes.insert(notes.begin(), Note(item.key, "modifiedFile", std::move(text)));
  }
  return notes;
}

std::vector<ContextDetailPtr> BuildModifiedFileNotes(const base::Context& ctx, const std::string& sessionId,
                                                     const std::string& projectPath) {
  auto& flags = exp::ConfigService();
  if (!RateSelectsThisTurn(flags.GetIntConfigValue("file.change.append.new.rate", kTreeFlagScope, 100))) return {};
  const int64_t limit = flags.GetIntConfigValue("file.change.append.limit", kTreeFlagScope, 5);
  std::vector<definition::ContextItem> items;
  if (auto svc = service::WorkingSpaceServiceManager()) {
    if (auto current = svc->GetCurrentContexts(ctx, sessionId)) items = std::move(*current);
  }
  const int64_t lineLimit = flags.GetIntConfigValue("file.change.append.line.limit", kTreeFlagScope, 200);
  const std::string format = flags.GetStringConfigValue("file.change.append.format", kTreeFlagScope, "diff");
  return ModifiedFileNotes(ctx, items, projectPath, limit, lineLimit, format);
}

ContextDetailPtr RejectedFileNote(const std::string& path) {
  return Note(path, "file", fmt::format("The user has rejected the changes to the file {}.\n", path));
}

base::Result<std::vector<std::string>> compareSnapshotsForRejectedFiles(const base::Context& ctx,
                                                                        const std::string& snapshotId,
                                                                        const std::string& prevSnapshotId) {
  auto svc = service::WorkingSpaceServiceManager();
  if (!svc) return base::Fail("working space service is not initialized");
  auto files = svc->ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, false, true);
  if (!files) {
    lg::FromContext(ctx).Errorf("Failed to get files from current snapshot {}: {}", snapshotId, files.error().String());
    return std::unexpected(files.error());
  }
  std::map<std::string, std::string> before;
  if (!prevSnapshotId.empty()) {
    auto prev = svc->ListWorkingSpaceFilesBySnapshot(ctx, prevSnapshotId, false, true);
    if (!prev) {
      lg::FromContext(ctx).Errorf("Failed to get files from previous snapshot {}: {}", prevSnapshotId,
                                  prev.error().String());
      return std::unexpected(prev.error());
    }
    for (const auto& f : *prev) before[f.fileId] = f.status;
  }
  std::vector<std::string> out;
  for (const auto& f : *files) {
    if (f.status != "REJECTED") continue;
    auto b = before.find(f.fileId);
    if (b != before.end() && b->second == "REJECTED") continue;
    out.push_back(f.fileId);
  }
  return out;
}

base::Result<std::vector<std::string>> getRejectedFilesPaths(const base::Context& ctx, const std::string& sessionId,
                                                             const std::string& requestId) {
  auto sessions = service::SessionServiceManager();
  auto svc = service::WorkingSpaceServiceManager();
  if (!sessions || !svc) return std::vector<std::string>{};
  auto records = sessions->GetSessionRecordsForHistoryBuild(sessionId);
  if (!records) {
    lg::FromContext(ctx).Errorf("Failed to get session records for sessionId {}: {}", sessionId,
                                records.error().String());
    return std::unexpected(records.error());
  }
  size_t at = records->size();
  for (size_t i = 0; i < records->size(); ++i) {
    if ((*records)[i].requestId == requestId) {
      at = i;
      break;
    }
  }
  if (at == records->size() || at == 0) return std::vector<std::string>{};

  // The snapshot of a record; an empty id when the record has none.
  auto snapshotOf = [&](const std::string& recordRequestId) -> base::Result<std::string> {
    auto s = svc->Snapshots()->GetSnapshotByChatRecordId(sessionId, recordRequestId);
    if (!s) {
      if (s.error().Is(::kemor::storage::sqlite::ErrNoRows)) return std::string();
      return std::unexpected(s.error());
    }
    return s->id;
  };
  auto prev = snapshotOf((*records)[at - 1].requestId);
  if (!prev) return std::unexpected(prev.error());
  if (prev->empty()) return std::vector<std::string>{};
  if (at == 1) return compareSnapshotsForRejectedFiles(ctx, *prev, "");
  auto older = snapshotOf((*records)[at - 2].requestId);
  if (!older) return std::unexpected(older.error());
  if (older->empty()) return std::vector<std::string>{};
  return compareSnapshotsForRejectedFiles(ctx, *prev, *older);
}

}  // namespace kemor::chat::agents::coder::prompt
