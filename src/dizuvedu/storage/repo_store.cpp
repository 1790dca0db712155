#include <algorithm>
#include <cctype>

#include "common/logging/logging.h"
#include "dizuvedu/errors/errors.h"
#include "dizuvedu/storage/state_notify.h"
#include "dizuvedu/storage/status_values.h"
#include "dizuvedu/storage/storage_service.h"
#include "dizuvedu/storage/store_rows.h"
#include "dizuvedu/storage/wiki_crypt.h"
#include "storage/database/sql_time.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::dizuvedu::storage {

namespace lg = common::logging;
using kemor::storage::database::FormatSqlTime;

const base::Error ErrDBNotInitialized = base::Error::Sentinel("dizuvedu storage: db not initialized");

namespace {

std::mutex g_globalStoreMu;
std::shared_ptr<TavishWikiStorageService>& GlobalStoreSlot() {
  static auto* s = new std::shared_ptr<TavishWikiStorageService>();
  return *s;
}

// "_", "%" and "\" of a LIKE pattern written literally (with ESCAPE '\').
std::string EscapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<bool> FlagMap::Load(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = flags_.find(key);
  if (it == flags_.end()) return std::nullopt;
  return it->second;
}
void FlagMap::Store(const std::string& key, bool value) {
  std::lock_guard lock(mu_);
  flags_[key] = value;
}
void FlagMap::Delete(const std::string& key) {
  std::lock_guard lock(mu_);
  flags_.erase(key);
}
FlagMap& WikiPauseMap() {
  static auto* m = new FlagMap();
  return *m;
}
FlagMap& WikiExpireLineUpIdMap() {
  static auto* m = new FlagMap();
  return *m;
}

base::Result<std::shared_ptr<TavishWikiStorageService>> NewStorageWikiService(DB db) {
  if (!db) return base::Fail("db connection is nil");
  if (auto ping = db->QueryInt("SELECT 1"); !ping) return base::Fail(ping.error().Wrap("failed to ping database"));
  return std::make_shared<TavishWikiStorageService>(std::move(db));
}

std::shared_ptr<TavishWikiStorageService> GlobalStorageService() {
  std::lock_guard lock(g_globalStoreMu);
  return GlobalStoreSlot();
}

void SetGlobalStorageService(std::shared_ptr<TavishWikiStorageService> service) {
  std::lock_guard lock(g_globalStoreMu);
  GlobalStoreSlot() = std::move(service);
}

bool isUniqueConstraintError(const std::optional<base::Error>& err) {
  if (!err) return false;
  std::string t = err->String();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t.find("unique") != std::string::npos || t.find("constraint") != std::string::npos ||
         t.find("duplicate") != std::string::npos;
}

base::Status TavishWikiStorageService::guard(std::string_view label) const {
  if (db_) return base::Ok();
  return base::Fail(core::errors::AsError(errors::StorageError(label, ErrDBNotInitialized)));
}

base::Status TavishWikiStorageService::Close() {
  if (!db_) return base::Ok();
  db_->Close();
  return base::Ok();
}

base::Result<std::optional<AgentWikiRepo>> TavishWikiStorageService::getRepoWhere(const std::string& where,
                                                                                  const std::string& value,
                                                                                  std::string_view failLog) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiRepo>(*db_, fmt::format("SELECT {} FROM agent_wiki_repo WHERE {} LIMIT 1",
                                                               rows::kRepoColumns, where),
                                             {value}, rows::ScanRepo, "query", "scan");
  if (!rows) {
    lg::Errorf("{}: {}", failLog, rows.error());
    return base::Fail(rows.error().Wrap("failed to get wiki repo"));
  }
  if (rows->empty()) return std::optional<AgentWikiRepo>();
  AgentWikiRepo repo = std::move(rows->front());
  (void)decryptWikiRepo(&repo);
  return std::optional<AgentWikiRepo>(std::move(repo));
}

base::Result<std::optional<AgentWikiRepo>> TavishWikiStorageService::GetWikiRepoByWorkspacePath(
    const std::string& wikiKey) {
  return getRepoWhere("workspace_path = ?", wikiKey, "Failed to get wiki repo by workspace path");
}

base::Result<std::optional<AgentWikiRepo>> TavishWikiStorageService::GetWikiRepoByID(const std::string& id) {
  return getRepoWhere("id = ?", id, "Failed to get wiki repo by ID");
}

base::Result<std::vector<AgentWikiRepo>> TavishWikiStorageService::listRepos(const std::string& tail,
                                                                             const std::vector<std::string>& args,
                                                                             std::string_view queryFail,
                                                                             std::string_view scanFail) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiRepo>(*db_, fmt::format("SELECT {} FROM agent_wiki_repo {}", rows::kRepoColumns, tail),
                                             rows::TextArgs(args), rows::ScanRepo, queryFail, scanFail);
  if (!rows) return base::Fail(rows.error());
  for (auto& r : *rows) (void)decryptWikiRepo(&r);
  return rows;
}

base::Result<std::vector<AgentWikiRepo>> TavishWikiStorageService::GetAllWikiRepos() {
  return listRepos("ORDER BY gmt_create DESC", {}, "failed to query all wiki repos", "failed to scan wiki repo");
}

base::Result<std::vector<AgentWikiRepo>> TavishWikiStorageService::GetWikiRepoLikeWorkspacePath(
    const std::string& projectPath) {
  return listRepos("WHERE workspace_path LIKE ? ESCAPE '\\'", {EscapeLike(projectPath) + "#wiki#%"},
                   "failed to query wiki repos like workspace path", "failed to scan wiki repo");
}

base::Status TavishWikiStorageService::CreateWikiRepo(AgentWikiRepo& repo) {
  if (auto g = guard("create"); !g) return g;
  const auto now = definition::Time::Now();
  if (repo.gmt_create.IsZero()) repo.gmt_create = now;
  if (repo.gmt_modified.IsZero()) repo.gmt_modified = now;
  if (repo.wiki_present_status.empty()) repo.wiki_present_status = std::string(PresentWaiting);
  (void)encryptWikiRepo(&repo);
  auto r = db_->Exec(
      "INSERT INTO agent_wiki_repo (id, workspace_path, name, progress_status, wiki_present_status, optimized_catalog, "
      "current_document_structure, catalogue_think_content, recovery_checkpoint, last_commit_id, last_commit_update, "
      "gmt_create, gmt_modified, extend_info) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {repo.id, repo.workspace_path, repo.name, repo.progress_status, repo.wiki_present_status, repo.optimized_catalog,
       repo.current_document_structure, repo.catalogue_think_content, repo.recovery_checkpoint, repo.last_commit_id,
       FormatSqlTime(repo.last_commit_update), FormatSqlTime(repo.gmt_create), FormatSqlTime(repo.gmt_modified),
       repo.extend_info});
  if (!r) {
    lg::Errorf("Failed to create wiki repo: {}", r.error());
    return base::Fail(r.error().Wrap("failed to create wiki repo"));
  }
  return base::Ok();
}

base::Result<TavishWikiStorageService::CreateResult> TavishWikiStorageService::CreateWikiRepoIfNotExists(
    AgentWikiRepo repo) {
  auto existing = GetWikiRepoByWorkspacePath(repo.workspace_path);
  if (!existing) return base::Fail(existing.error().Wrap("failed to check existing repo"));
  if (*existing) {
    lg::Infof("Wiki repo already exists for workspace: {}, ID: {}", repo.workspace_path, (*existing)->id);
    return CreateResult{std::move(**existing), false};
  }
  auto created = CreateWikiRepo(repo);
  if (created) {
    lg::Infof("Successfully created new wiki repo for workspace: {}, ID: {}", repo.workspace_path, repo.id);
    return CreateResult{std::move(repo), true};
  }
  if (isUniqueConstraintError(created.error())) {
    auto again = GetWikiRepoByWorkspacePath(repo.workspace_path);
    if (!again) return base::Fail(again.error().Wrap("failed to get repo after unique constraint error"));
    if (*again) {
      lg::Infof("Wiki repo was created concurrently for workspace: {}, ID: {}", repo.workspace_path, (*again)->id);
      return CreateResult{std::move(**again), false};
    }
  }
  return base::Fail(created.error().Wrap("failed to create wiki repo"));
}

base::Result<bool> TavishWikiStorageService::updateWikiRepoDB(AgentWikiRepo& repo) {
  repo.gmt_modified = definition::Time::Now();
  (void)encryptWikiRepo(&repo);
  auto n = db_->Exec(
      "UPDATE agent_wiki_repo SET workspace_path = ?, name = ?, progress_status = ?, wiki_present_status = ?, "
      "optimized_catalog = ?, current_document_structure = ?, catalogue_think_content = ?, recovery_checkpoint = ?, "
      "last_commit_id = ?, last_commit_update = ?, gmt_modified = ?, extend_info = ? "
      "WHERE id = ? and progress_status !='paused' and progress_status !='pausing'",
      {repo.workspace_path, repo.name, repo.progress_status, repo.wiki_present_status, repo.optimized_catalog,
       repo.current_document_structure, repo.catalogue_think_content, repo.recovery_checkpoint, repo.last_commit_id,
       FormatSqlTime(repo.last_commit_update), FormatSqlTime(repo.gmt_modified), repo.extend_info, repo.id});
  if (!n) {
    lg::Errorf("Failed to update wiki repo: {}", n.error());
    return base::Fail(n.error().Wrap("failed to update wiki repo"));
  }
  return *n > 0;
}

base::Status TavishWikiStorageService::UpdateWikiRepo(AgentWikiRepo& repo) {
  if (auto g = guard("update"); !g) return g;
  auto changed = updateWikiRepoDB(repo);
  if (!changed) return base::Fail(changed.error());
  if (*changed) notifyRepoUpdated(base::Background(), &repo);
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateWikiRepoSilent(AgentWikiRepo& repo) {
  if (auto g = guard("update"); !g) return g;
  auto changed = updateWikiRepoDB(repo);
  if (!changed) return base::Fail(changed.error());
  return base::Ok();
}

base::Status TavishWikiStorageService::updateRepoStatusDB(AgentWikiRepo& repo) {
  repo.gmt_modified = definition::Time::Now();
  auto n = db_->Exec(
      "UPDATE agent_wiki_repo SET progress_status = ?, wiki_present_status = ?, recovery_checkpoint = ?, "
      "last_commit_id = ?, gmt_modified = ? WHERE id = ?",
      {repo.progress_status, repo.wiki_present_status, repo.recovery_checkpoint, repo.last_commit_id,
       FormatSqlTime(repo.gmt_modified), repo.id});
  if (!n) return base::Fail(n.error().Wrap("failed to update wiki repo status"));
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateWikiRepoByManual(AgentWikiRepo& repo) {
  if (auto g = guard("update"); !g) return g;
  if (auto st = updateRepoStatusDB(repo); !st) {
    lg::Errorf("Failed to update wiki repo status by manual: {}", st.error());
    return st;
  }
  auto reread = GetWikiRepoByID(repo.id);
  if (reread && *reread) {
    notifyRepoUpdated(base::Background(), &**reread);
  } else {
    notifyRepoUpdated(base::Background(), &repo);
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateWikiRepoStatusSilent(AgentWikiRepo& repo) {
  if (auto g = guard("update"); !g) return g;
  if (auto st = updateRepoStatusDB(repo); !st) {
    lg::Errorf("Failed to update wiki repo status (silent): {}", st.error());
    return st;
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateLastUpdateTime(const std::string& wikiKey, const definition::Time& t) {
  if (auto g = guard("update"); !g) return g;
  auto n = db_->Exec("UPDATE agent_wiki_repo SET last_commit_update = ?, gmt_modified = ? WHERE workspace_path = ?",
                     {FormatSqlTime(t), FormatSqlTime(definition::Time::Now()), wikiKey});
  if (!n) return base::Fail(n.error().Wrap("failed to update last_commit_update"));
  return base::Ok();
}

base::Status TavishWikiStorageService::DeleteWikiRepo(const std::string& id) {
  if (auto g = guard("delete"); !g) return g;
  auto n = db_->Exec("DELETE FROM agent_wiki_repo WHERE id = ?", {id});
  if (!n) {
    lg::Errorf("Failed to delete wiki repo: {}", n.error());
    return base::Fail(n.error().Wrap("failed to delete wiki repo"));
  }
  return base::Ok();
}

}  // namespace kemor::dizuvedu::storage
