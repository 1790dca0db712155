#include "chat/tools/edit_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "config/settings_ops.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "indexing/workspace_tree_file_indexer.h"
#include "tree/merkle_tree.h"
#include "util/file_io.h"
#include "util/paths.h"
#include "util/plan_image.h"
#include "util/uri/uri.h"

namespace kemor::chat::tools {

namespace ep_log = ::kemor::common::logging;
namespace pathx = ::kemor::util::pathx;

namespace {

constexpr std::string_view kEpPlaceholders[] = {"/Users/xxx/workspace/xxx/", "/Users/xxx/workspace/",
                                                "/path/to/your/project/", "/path/to/your/workspace/"};

std::string epTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}
bool epStarts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
std::string epUpper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}
bool epColonWithinSix(std::string_view s) {
  size_t c = s.find(':');
  return c != std::string_view::npos && c < 6;
}
// The text before the first ":" (the whole text without one).
std::string epBeforeColon(std::string_view s) { return std::string(s.substr(0, s.find(':'))); }

std::string epJoin(const std::string& folder, const std::string& path) { return pathx::Join(folder, path); }

// Whether path has `parts` as consecutive whole components.
bool epHasComponents(const std::string& path, const std::string& parts) {
  std::string p = "/" + path + "/";
  return p.find("/" + parts + "/") != std::string::npos;
}

}  // namespace

bool isEditWhitelistDirectory(const std::string& path) {
  std::string resolved = pathx::ResolveLinks(pathx::Clean(path));
  std::string plans = ::kemor::util::GetPlanDir();
  if (!plans.empty() && ::kemor::util::IsSubPath(resolved, plans)) return true;
  for (const char* dir : {"commands", "skills", "agents"}) {
    if (epHasComponents(resolved, std::string(".kemor/") + dir)) return true;
  }
  return false;
}

bool IsEditBlacklisted(const std::string& path, const std::string& blacklist) {
  auto builtin = ::kemor::util::NewPathBlacklistChecker();
  auto checker = blacklist.empty() ? builtin : ::kemor::util::NewPathBlacklistCheckerFromString(blacklist);
  if (checker.linuxBlacklist.empty()) checker.linuxBlacklist = builtin.linuxBlacklist;
  if (checker.macOSBlacklist.empty()) checker.macOSBlacklist = builtin.macOSBlacklist;
  if (checker.windowsBlacklist.empty()) checker.windowsBlacklist = builtin.windowsBlacklist;
  auto os = ::kemor::util::CurrentOSType();
  if (checker.IsPathBlacklisted(os, path)) return true;
  std::string resolved = pathx::ResolveLinks(pathx::Clean(path));
  return checker.IsPathBlacklisted(os, resolved);
}

std::string fixPath(const std::string& in, const std::vector<std::string>& folders) {
  std::string path = epTrim(in);
  if (epStarts(path, "{{")) path.erase(0, 2);
  if (path.size() >= 2 && path.compare(path.size() - 2, 2, "}}") == 0) path.erase(path.size() - 2);
  path = epTrim(path);
  if (epStarts(path, ":")) path.erase(0, 1);
  for (auto prefix : kEpPlaceholders) {
    if (epStarts(path, prefix)) {
      path.erase(0, prefix.size());
      break;
    }
  }
  if (size_t at = path.find(" name=\""); at != std::string::npos) {
    path = path.substr(at + 7);
    if (!path.empty() && path.back() == '"') path.pop_back();
  }
  ep_log::Debugf("fixPath cleaned: {}", path);
  if (path.empty() || folders.empty()) return path;

  bool matched = false;
  for (std::string folder : folders) {
    if (!epStarts(folder, "/") && epStarts(path, "/") && epColonWithinSix(folder)) path.erase(0, 1);
    if (epStarts("/" + path, folder)) path = "/" + path;
    if (epColonWithinSix(path) && folder.find(':') != std::string::npos &&
        epUpper(epBeforeColon(path)) == epUpper(epBeforeColon(folder))) {
      path = epBeforeColon(folder) + path.substr(path.find(':'));
    }
    if (folder.find(':') != std::string::npos && path.size() >= 2 && folder.size() > 1 &&
        std::toupper(static_cast<unsigned char>(path[0])) == std::toupper(static_cast<unsigned char>(folder[0]))) {
      auto dropColon = [](std::string s) {
        size_t c = s.find(':', 1);
        if (c != std::string::npos) s.erase(c, 1);
        return s.substr(1);
      };
      std::string pathRest = dropColon(path), folderRest = dropColon(folder);
      if (epStarts(pathRest, folderRest)) {
        size_t at = path.find(folderRest);
        if (at != std::string::npos) path = folder + path.substr(at + folderRest.size());
      }
    }
    if (epStarts(path, folder)) {
      matched = true;
      break;
    }
  }
  if (!matched && !epStarts(path, "/")) {
    size_t sep = path.find_last_of("/\\");
    std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
    std::string dir = sep == std::string::npos ? "" : path.substr(0, sep + 1);
    std::string target = folders.front();
    for (const auto& folder : folders) {
      std::string candidate = epJoin(folder, path);
      std::error_code ec;
      bool exists = std::filesystem::exists(candidate, ec);
      if (!exists && !dir.empty()) {
        auto indexer = indexing::WorkspaceTreeFileIndexers().Load(folder);
        auto tree = indexer ? tree::NewWorkspaceMerkleTree(folder) : nullptr;
        if (tree && !tree->IsTmpTree()) {
          bool found = false;
          for (const auto& rel : tree->TreeToList()) {
            size_t s = rel.find_last_of("/\\");
            if (s == std::string::npos) continue;
            std::string relDir = rel.substr(0, s + 1);
            if (relDir.size() >= dir.size() && relDir.compare(relDir.size() - dir.size(), dir.size(), dir) == 0) {
              path = relDir + base;
              target = folder;
              found = true;
              break;
            }
          }
          if (found) break;
        }
        continue;
      }
      if (exists) {
        target = folder;
        break;
      }
    }
    path = epJoin(target, path);
  }
  ep_log::Debugf("fixPath result: {}", path);
  return path;
}

std::pair<std::string, base::Status> CheckPath(const std::string& original, const base::Context& ctx,
                                               const std::string& requestId, const std::string& sessionId) {
  try {
    std::vector<std::string> folders;
    if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace)) {
      // The editor names its folders by URI; the checks compare paths.
      for (const auto& f : ws->WorkspaceFolders) folders.push_back(::kemor::util::uri::URIToPath(f.uri));
    }
    if (const auto* worktree = ctx.Value(chains::common::ContextKeyWorktreePath)) folders.push_back(*worktree);
    std::string path = fixPath(original, folders);

    if (const auto* quest = ctx.Value(chains::common::ContextKeyQuestTaskSessionInfo); quest && quest->Mode == "design") {
      if (!quest->TaskInfo) throw std::runtime_error("design mode without task information");
      const std::string& design = quest->TaskInfo->designPath;
      if (path != design && path.find(':') != std::string::npos && design.find(':') != std::string::npos &&
          path.substr(path.find(':')) == design.substr(design.find(':')) &&
          epUpper(epBeforeColon(path)) == epUpper(epBeforeColon(design))) {
        path = design;
      }
      if (path != design) {
        return {path, base::Fail(base::Errorf("can not edit the file except the whitelist[{}]", design))};
      }
    }
    if (!config::GetEditFileTool()) {
      bool inside = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return ::kemor::util::IsSubPath(path, f); });
      if (!inside && !isEditWhitelistDirectory(path)) {
        return {path, base::Fail(base::Errorf("can not edit the file outside the projects"))};
      }
    }
    std::string blacklist = core::experiment::ConfigService().GetStringConfigValue("tool.file.blacklist",
                                                                                     core::experiment::ScopeClient, "maxos:");
    if (IsEditBlacklisted(path, blacklist)) {
      return {path, base::Fail(base::Errorf("can not edit the file in the blacklist"))};
    }
    bool canNew = ::kemor::util::CanNewFile(path);
    if (path != original || !canNew) {
      core::telemetry::Report("chat-ai-developer-fixpath", requestId,
                              {{"chat_mode", "agent"},
                               {"session_id", sessionId},
                               {"request_id", requestId},
                               {"original_path", original},
                               {"path", path},
                               {"canNewFile", canNew ? "true" : "false"}});
    }
    if (!canNew) {
      return {path, base::Fail(base::Errorf("can not create path:{}, please retry with accurate file path", path))};
    }
    return {path, base::Ok()};
  } catch (const std::exception& e) {
    return {"", base::Fail(base::Errorf("invalid path err: {}, please retry with accurate file path", e.what()))};
  }
}

}  // namespace kemor::chat::tools
