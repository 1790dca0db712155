#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "common/logging/logging.h"
#include "dizuvedu/storage/state_notify.h"
#include "dizuvedu/storage/status_values.h"
#include "dizuvedu/storage/storage_service.h"
#include "dizuvedu/storage/store_rows.h"
#include "dizuvedu/storage/wiki_crypt.h"
#include "storage/database/sql_time.h"
#include "storage/sqlite/sqlite.h"
#include "definition/records.h"

namespace kemor::dizuvedu::storage {

namespace lg = common::logging;
using kemor::storage::database::FormatSqlTime;

namespace {

// The distinct ids in chunks below the bound-value limit; an IN list matches each id once anyway.
std::vector<std::vector<std::string>> IdChunks(const std::vector<std::string>& ids) {
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  std::vector<std::vector<std::string>> chunks;
  for (size_t i = 0; i < distinct.size(); i += kMaxIdsPerStatement) {
    chunks.emplace_back(distinct.begin() + static_cast<std::ptrdiff_t>(i),
                        distinct.begin() + static_cast<std::ptrdiff_t>(std::min(distinct.size(), i + kMaxIdsPerStatement)));
  }
  return chunks;
}

std::string Marks(size_t n) {
  std::string m;
  for (size_t i = 0; i < n; ++i) m += i == 0 ? "?" : ",?";
  return m;
}

}  // namespace

base::Result<int64_t> TavishWikiStorageService::GetCatalogsCountByRepoID(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto n = db_->QueryInt("SELECT COUNT(*) FROM agent_wiki_catalog WHERE repo_id = ?", {repoID});
  if (!n) return base::Fail(n.error().Wrap("failed to count catalogs"));
  return *n;
}

base::Result<int64_t> TavishWikiStorageService::GetWikiItemsCountByRepoID(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto n = db_->QueryInt(
      "SELECT COUNT(*) FROM agent_wiki_item i JOIN agent_wiki_catalog c ON i.catalog_id = c.id WHERE c.repo_id = ?",
      {repoID});
  if (!n) return base::Fail(n.error().Wrap("failed to count wiki items"));
  return *n;
}

base::Result<int64_t> TavishWikiStorageService::CountChildrenByParents(const std::string& repoID,
                                                                       const std::vector<std::string>& parentIDs) {
  if (parentIDs.empty()) return int64_t{0};
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  int64_t total = 0;
  for (const auto& chunk : IdChunks(parentIDs)) {
    auto args = rows::TextArgs(chunk);
    args.insert(args.begin(), repoID);
    auto n = db_->QueryInt(fmt::format("SELECT COUNT(*) FROM agent_wiki_catalog WHERE repo_id = ? AND parent_id IN ({})",
                                       Marks(chunk.size())),
                           args);
    if (!n) return base::Fail(n.error().Wrap("failed to count children"));
    total += *n;
  }
  return total;
}

base::Result<int64_t> TavishWikiStorageService::GetMaxLayerLevel(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto n = db_->QueryInt("SELECT COALESCE(MAX(layer_level), 0) FROM agent_wiki_catalog WHERE repo_id = ?", {repoID});
  if (!n) return base::Fail(n.error().Wrap("failed to get max layer level"));
  return *n;
}

base::Result<std::vector<std::string>> TavishWikiStorageService::GetWikiItemIdsByRepoID(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  std::optional<base::Error> scanErr;
  std::vector<std::string> ids;
  auto st = db_->Query("SELECT id FROM agent_wiki_item WHERE repo_id = ? ORDER BY gmt_create ASC", {repoID},
                       [&](const kemor::storage::sqlite::Stmt& s) -> base::Status {
                         rows::RowReader r(s);
                         ids.push_back(r.Text());
                         if (r.err()) {
                           scanErr = *r.err();
                           return base::Fail(*r.err());
                         }
                         return base::Ok();
                       });
  if (scanErr) {
    lg::Errorf("Failed to scan wiki item ID: {}", *scanErr);
    return base::Fail(scanErr->Wrap("failed to scan wiki item ID"));
  }
  if (!st) {
    lg::Errorf("Failed to query wiki item IDs by repo ID: {}", st.error());
    return base::Fail(st.error().Wrap("failed to query wiki item IDs"));
  }
  return ids;
}

base::Result<std::vector<AgentWikiItem>> TavishWikiStorageService::GetWikiItemsByRepoID(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiItem>(
      *db_, fmt::format("SELECT {} FROM agent_wiki_item WHERE repo_id = ? ORDER BY gmt_create ASC", rows::kItemColumns),
      {repoID}, rows::ScanItem, "failed to query wiki items", "failed to scan wiki item");
  if (!rows) {
    lg::Errorf("Failed to query wiki items by repo ID: {}", rows.error());
    return base::Fail(rows.error());
  }
  DecryptWikiItems(*rows);
  return rows;
}

base::Result<std::vector<AgentWikiRepo>> TavishWikiStorageService::GetFailedRepos() {
  return listRepos("WHERE progress_status = ? ORDER BY gmt_modified DESC", {std::string(ProgressFailed)},
                   "failed to query failed repos", "failed to scan failed repo");
}
base::Result<std::vector<AgentWikiRepo>> TavishWikiStorageService::GetProcessingRepos() {
  return listRepos("WHERE progress_status = ? ORDER BY gmt_modified DESC", {std::string(ProgressProcessing)},
                   "failed to query processing repos", "failed to scan processing repo");
}
base::Result<std::vector<AgentWikiRepo>> TavishWikiStorageService::GetCompletedWikiRepos() {
  return listRepos("WHERE progress_status = ? ORDER BY gmt_modified DESC", {std::string(ProgressCompleted)},
                   "failed to query completed repos", "failed to scan completed repo");
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetPendingCatalogsByRepoID(
    const std::string& repoID) {
  return GetCatalogsByRepoIDAndStatus(repoID, std::string(ProgressPending));
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetCatalogsByLayerLevel(const std::string& repoID,
                                                                                              int64_t layerLevel) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiCatalog>(
      *db_,
      fmt::format("SELECT {} FROM agent_wiki_catalog WHERE repo_id = ? AND layer_level = ? ORDER BY \"order\"",
                  rows::kCatalogColumns),
      {repoID, layerLevel}, rows::ScanCatalog, "failed to query catalogs by layer level", "failed to scan catalog");
  if (!rows) return base::Fail(rows.error());
  for (auto& c : *rows) (void)decryptWikiCatalog(&c);
  return rows;
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetCatalogsByLayerAndParents(
    const std::string& repoID, int64_t layerLevel, const std::vector<std::string>& parentIDs) {
  if (parentIDs.empty()) return std::vector<AgentWikiCatalog>{};
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  std::vector<AgentWikiCatalog> out;
  for (const auto& chunk : IdChunks(parentIDs)) {
    kemor::storage::sqlite::Args args{repoID, layerLevel};
    for (const auto& id : chunk) args.emplace_back(id);
    auto rows = rows::QueryRows<AgentWikiCatalog>(
        *db_,
        fmt::format("SELECT {} FROM agent_wiki_catalog WHERE repo_id = ? AND layer_level = ? AND parent_id IN ({}) "
                    "ORDER BY parent_id, \"order\"",
                    rows::kCatalogColumns, Marks(chunk.size())),
        args, rows::ScanCatalog, "failed to query catalogs by layer and parents", "failed to scan catalog");
    if (!rows) return base::Fail(rows.error());
    for (auto& c : *rows) {
      (void)decryptWikiCatalog(&c);
      out.push_back(std::move(c));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AgentWikiCatalog& a, const AgentWikiCatalog& b) {
    return std::tie(a.parent_id, a.order) < std::tie(b.parent_id, b.order);
  });
  return out;
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetCatalogsByIDs(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<AgentWikiCatalog>{};
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  std::vector<AgentWikiCatalog> out;
  for (const auto& chunk : IdChunks(ids)) {
    auto rows = rows::QueryRows<AgentWikiCatalog>(
        *db_,
        fmt::format("SELECT {} FROM agent_wiki_catalog WHERE id IN ({}) ORDER BY layer_level, \"order\"",
                    rows::kCatalogColumns, Marks(chunk.size())),
        rows::TextArgs(chunk), rows::ScanCatalog, "failed to query catalogs by IDs", "failed to scan catalog");
    if (!rows) return base::Fail(rows.error());
    for (auto& c : *rows) {
      (void)decryptWikiCatalog(&c);
      out.push_back(std::move(c));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AgentWikiCatalog& a, const AgentWikiCatalog& b) {
    return std::tie(a.layer_level, a.order) < std::tie(b.layer_level, b.order);
  });
  return out;
}

base::Result<std::map<int64_t, int64_t>> TavishWikiStorageService::GetCatalogStatsByLayer(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<std::pair<int64_t, int64_t>>(
      *db_,
      "SELECT layer_level, COUNT(*) FROM agent_wiki_catalog WHERE repo_id = ? GROUP BY layer_level ORDER BY layer_level",
      {repoID},
      [](const kemor::storage::sqlite::Stmt& s) -> base::Result<std::pair<int64_t, int64_t>> {
        rows::RowReader r(s);
        std::pair<int64_t, int64_t> p{r.Int(), r.Int()};
        if (r.err()) return base::Fail(*r.err());
        return p;
      },
      "failed to query catalog stats", "failed to scan stats");
  if (!rows) return base::Fail(rows.error());
  return std::map<int64_t, int64_t>(rows->begin(), rows->end());
}

base::Result<std::optional<AgentWikiReadme>> TavishWikiStorageService::GetReadmeByRepoID(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiOverview>(
      *db_,
      fmt::format("SELECT {} FROM agent_wiki_readme WHERE repo_id = ? ORDER BY gmt_create DESC LIMIT 1",
                  rows::kReadmeColumns),
      {repoID}, rows::ScanOverview, "query", "scan");
  if (!rows) {
    lg::Errorf("Failed to get wiki readme by repo ID: {}", rows.error());
    return base::Fail(rows.error().Wrap("failed to get wiki readme"));
  }
  if (rows->empty()) return std::optional<AgentWikiReadme>();
  AgentWikiReadme r;
  static_cast<AgentWikiOverview&>(r) = std::move(rows->front());
  return std::optional<AgentWikiReadme>(std::move(r));
}

base::Result<std::optional<AgentWikiOverview>> TavishWikiStorageService::GetOverviewByRepoID(const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiOverview>(
      *db_,
      fmt::format("SELECT {} FROM agent_wiki_overview WHERE repo_id = ? ORDER BY gmt_create DESC LIMIT 1",
                  rows::kReadmeColumns),
      {repoID}, rows::ScanOverview, "query", "scan");
  if (!rows) {
    lg::Errorf("Failed to get wiki overview by repo ID: {}", rows.error());
    return base::Fail(rows.error().Wrap("failed to get wiki overview"));
  }
  if (rows->empty()) return std::optional<AgentWikiOverview>();
  return std::optional<AgentWikiOverview>(std::move(rows->front()));
}

base::Status TavishWikiStorageService::deleteByRepoID(const char* table, const std::string& repoID,
                                                      std::string_view failLog, std::string_view failWrap,
                                                      std::string_view doneLog, bool doneAtInfo) {
  if (auto g = guard("delete"); !g) return g;
  auto n = db_->Exec(fmt::format("DELETE FROM {} WHERE repo_id = ?", table), {repoID});
  if (!n) {
    lg::Errorf("{}: {}", failLog, n.error());
    return base::Fail(n.error().Wrap(failWrap));
  }
  const std::string line = fmt::format("Deleted {} {} for repo: {}", *n, doneLog, repoID);
  if (doneAtInfo) {
    lg::Info(line);
  } else {
    lg::Debug(line);
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::DeleteWikiItemsByRepoID(const std::string& repoID) {
  return deleteByRepoID("agent_wiki_item", repoID, "Failed to delete wiki items by repo ID", "failed to delete wiki items",
                        "wiki items", false);
}
base::Status TavishWikiStorageService::DeleteCatalogsByRepoID(const std::string& repoID) {
  return deleteByRepoID("agent_wiki_catalog", repoID, "Failed to delete catalogs by repo ID", "failed to delete catalogs",
                        "catalogs", true);
}
base::Status TavishWikiStorageService::DeleteReadmeByRepoID(const std::string& repoID) {
  return deleteByRepoID("agent_wiki_readme", repoID, "Failed to delete readme by repo ID", "failed to delete readme",
                        "readme records", false);
}
base::Status TavishWikiStorageService::DeleteOverviewByRepoID(const std::string& repoID) {
  return deleteByRepoID("agent_wiki_overview", repoID, "Failed to delete overview by repo ID",
                        "failed to delete overview", "overview records", false);
}

base::Status TavishWikiStorageService::UpdateCatalogueThinkContent(const std::string& repoID, const std::string& content) {
  if (auto g = guard("update"); !g) return g;
  AgentWikiRepo carrier;
  carrier.catalogue_think_content = content;
  (void)encryptWikiRepo(&carrier);
  auto n = db_->Exec("UPDATE agent_wiki_repo SET catalogue_think_content = ?, gmt_modified = ? WHERE id = ?",
                     {carrier.catalogue_think_content, FormatSqlTime(definition::Time::Now()), repoID});
  if (!n) {
    lg::Errorf("Failed to update catalogue think content: {}", n.error());
    return base::Fail(n.error().Wrap("failed to update catalogue think content"));
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateWikiExtendInfo(const std::string& repoID, const std::string& extendInfo) {
  if (auto g = guard("update"); !g) return g;
  auto n = db_->Exec("UPDATE agent_wiki_repo SET extend_info = ?, gmt_modified = ? WHERE id = ?",
                     {extendInfo, FormatSqlTime(definition::Time::Now()), repoID});
  if (!n) {
    lg::Errorf("Failed to update wiki extend info: {}", n.error());
    return base::Fail(n.error().Wrap("failed to update wiki extend info"));
  }
  if (auto repo = GetWikiRepoByID(repoID); repo && *repo) notifyRepoUpdated(base::Background(), &**repo);
  return base::Ok();
}

void ResetUserInfo() {
  auto store = GlobalStorageService();
  if (!store) {
    lg::Errorf("[ResetUserInfo] Failed to get all repos: {}", ErrDBNotInitialized);
    return;
  }
  auto repos = store->GetAllWikiRepos();
  if (!repos) {
    lg::Errorf("[ResetUserInfo] Failed to get all repos: {}", repos.error());
    return;
  }
  if (repos->empty()) {
    lg::Info("[ResetUserInfo] No repos found");
    return;
  }
  for (const auto& repo : *repos) {
    definition::WikiExtendInfo info;
    try {
      auto j = definition::Json::parse(repo.extend_info);
      from_json(j, info);
    } catch (const std::exception& e) {
      lg::Errorf("[ResetUserInfo] failed to unmarshal extend info: {}", e.what());
      continue;
    }
    info.server_error_code.clear();
    definition::Json out;
    to_json(out, info);
    if (auto st = store->UpdateWikiExtendInfo(repo.id, out.dump()); !st) {
      lg::Errorf("[ResetUserInfo] update repo error: {}", st.error());
      continue;
    }
    lg::Debugf("[ResetUserInfo] reset user info successfully, repo: {}", repo.name);
  }
}

}  // namespace kemor::dizuvedu::storage
