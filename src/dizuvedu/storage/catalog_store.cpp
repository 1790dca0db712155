#include <nlohmann/json.hpp>

#include <set>

#include "common/logging/logging.h"
#include "dizuvedu/storage/status_values.h"
#include "dizuvedu/storage/storage_service.h"
#include "dizuvedu/storage/store_rows.h"
#include "dizuvedu/storage/wiki_crypt.h"
#include "indexing/workspace_tree_file_indexer.h"
#include "knowledge/processor.h"
#include "storage/database/sql_time.h"
#include "storage/sqlite/sqlite.h"
#include "tree/merkle_tree.h"

namespace kemor::dizuvedu::storage {

namespace lg = common::logging;
using kemor::storage::database::FormatSqlTime;

namespace {

constexpr const char* kCatalogOrder = " ORDER BY layer_level, \"order\"";

// The text the knowledge hooks parse: a caller may pass a record that already holds the stored form.
std::string ReadableContent(const std::string& content) { return doWikiDecrypt(content).value_or(content); }

template <class T>
base::Result<std::optional<T>> First(base::Result<std::vector<T>> rows) {
  if (!rows) return base::Fail(rows.error());
  if (rows->empty()) return std::optional<T>();
  return std::optional<T>(std::move(rows->front()));
}

base::Result<std::map<std::string, int64_t>> CountByStatus(kemor::storage::sqlite::Pool& db, const std::string& sql,
                                                           const std::string& arg, std::string_view queryFail,
                                                           std::string_view scanFail) {
  auto rows = rows::QueryRows<std::pair<std::string, int64_t>>(
      db, sql, {arg},
      [](const kemor::storage::sqlite::Stmt& s) -> base::Result<std::pair<std::string, int64_t>> {
        rows::RowReader r(s);
        std::pair<std::string, int64_t> p{r.Text(), r.Int()};
        if (r.err()) return base::Fail(*r.err());
        return p;
      },
      queryFail, scanFail);
  if (!rows) return base::Fail(rows.error());
  std::map<std::string, int64_t> out;
  for (auto& [k, v] : *rows) out[k] = v;
  return out;
}

}  // namespace

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::listCatalogs(const std::string& tail,
                                                                                   const std::vector<std::string>& args,
                                                                                   std::string_view queryFail,
                                                                                   std::string_view scanFail) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiCatalog>(
      *db_, fmt::format("SELECT {} FROM agent_wiki_catalog {}", rows::kCatalogColumns, tail), rows::TextArgs(args),
      rows::ScanCatalog, queryFail, scanFail);
  if (!rows) return base::Fail(rows.error());
  for (auto& c : *rows) (void)decryptWikiCatalog(&c);
  return rows;
}

base::Result<std::optional<AgentWikiCatalog>> TavishWikiStorageService::GetCatalogByID(const std::string& id) {
  auto rows = listCatalogs("WHERE id = ? LIMIT 1", {id}, "query", "scan");
  if (!rows) {
    lg::Errorf("Failed to get wiki catalog by ID: {}", rows.error());
    return base::Fail(rows.error().Wrap("failed to get wiki catalog"));
  }
  return First(std::move(rows));
}

base::Status TavishWikiStorageService::CreateCatalog(AgentWikiCatalog& c) {
  if (auto g = guard("create"); !g) return g;
  const auto now = definition::Time::Now();
  if (c.gmt_create.IsZero()) c.gmt_create = now;
  if (c.gmt_modified.IsZero()) c.gmt_modified = now;
  if (auto st = EncryptWikiCatalog(&c); !st) {
    lg::Debugf("Encrypt wiki catalog error. catalog id: {}, error: {}", c.id, st.error());
  }
  auto r = db_->Exec(fmt::format("INSERT INTO agent_wiki_catalog ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 rows::kCatalogColumns),
                     {c.id, c.repo_id, c.name, c.description, c.prompt, c.parent_id, c.order, c.progress_status,
                      c.dependent_files, c.keywords, c.workspace_path, FormatSqlTime(c.gmt_create),
                      FormatSqlTime(c.gmt_modified), c.raw_data, c.layer_level});
  if (!r) return base::Fail(r.error().Wrap("failed to create wiki catalog"));
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateCatalog(AgentWikiCatalog& c) {
  if (auto g = guard("update"); !g) return g;
  c.gmt_modified = definition::Time::Now();
  if (auto st = EncryptWikiCatalog(&c); !st) {
    lg::Debugf("Encrypt wiki catalog error. catalog id: {}, error: {}", c.id, st.error());
  }
  auto r = db_->Exec(
      "UPDATE agent_wiki_catalog SET repo_id = ?, name = ?, description = ?, prompt = ?, parent_id = ?, \"order\" = ?, "
      "progress_status = ?, dependent_files = ?, keywords = ?, workspace_path = ?, raw_data = ?, layer_level = ?, "
      "gmt_modified = ? WHERE id = ?",
      {c.repo_id, c.name, c.description, c.prompt, c.parent_id, c.order, c.progress_status, c.dependent_files,
       c.keywords, c.workspace_path, c.raw_data, c.layer_level, FormatSqlTime(c.gmt_modified), c.id});
  if (!r) {
    lg::Errorf("Failed to update wiki catalog: {}", r.error());
    return base::Fail(r.error().Wrap("failed to update wiki catalog"));
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::DeleteCatalog(const std::string& id) {
  if (auto g = guard("delete"); !g) return g;
  auto before = GetCatalogByID(id);
  if (!before) lg::Warnf("Failed to get catalog before deletion: {}", before.error());
  auto r = db_->Exec("DELETE FROM agent_wiki_catalog WHERE id = ?", {id});
  if (!r) {
    lg::Errorf("Failed to delete wiki catalog: {}", r.error());
    return base::Fail(r.error().Wrap("failed to delete wiki catalog"));
  }
  if (before && *before && !(*before)->workspace_path.empty()) {
    knowledge::OnWikiCatalogDeleted(base::Background(), db_, (*before)->workspace_path, id);
  }
  return base::Ok();
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetCatalogsByRepoID(const std::string& repoID) {
  return listCatalogs(std::string("WHERE repo_id = ?") + kCatalogOrder, {repoID}, "failed to query catalogs",
                      "failed to scan catalog");
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetUnCompleteCatalogsByRepoID(
    const std::string& repoID) {
  return listCatalogs(std::string("WHERE repo_id = ? AND progress_status!='completed'") + kCatalogOrder, {repoID},
                      "failed to query catalogs", "failed to scan catalog");
}

base::Result<std::vector<AgentWikiCatalog>> TavishWikiStorageService::GetCatalogsByRepoIDAndStatus(
    const std::string& repoID, const std::string& status) {
  return listCatalogs(std::string("WHERE repo_id = ? AND progress_status = ?") + kCatalogOrder, {repoID, status},
                      "failed to query catalogs by status", "failed to scan catalog");
}

base::Result<std::vector<SimpleWikiCatalog>> TavishWikiStorageService::GetWikiWithCatalogByRepoID(
    const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  return rows::QueryRows<SimpleWikiCatalog>(
      *db_,
      "SELECT a.id AS catalog_id, b.id AS wiki_id, a.name, a.parent_id AS parent_catalog_id, a.\"order\", "
      "b.progress_status AS status FROM agent_wiki_catalog a LEFT OUTER JOIN agent_wiki_item b ON a.id = b.catalog_id "
      "WHERE a.repo_id = ? AND b.progress_status='completed' ORDER BY a.layer_level, a.\"order\"",
      {repoID},
      [](const kemor::storage::sqlite::Stmt& s) -> base::Result<SimpleWikiCatalog> {
        rows::RowReader r(s);
        SimpleWikiCatalog c;
        c.catalog_id = r.Text();
        c.wiki_id = r.Text();
        c.name = r.Text();
        c.parent_catalog_id = r.Text();
        c.order = r.Int();
        c.status = r.Text();
        if (r.err()) return base::Fail(*r.err());
        return c;
      },
      "failed to query catalogs", "failed to scan catalog");
}

base::Result<int64_t> TavishWikiStorageService::GetChildrenCountByParentId(const std::string& parentID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto n = db_->QueryInt("SELECT COUNT(*) as count FROM agent_wiki_catalog WHERE parent_id = ?", {parentID});
  if (!n) return base::Fail(n.error().Wrap("failed to count children catalogs"));
  return *n;
}

base::Result<std::map<std::string, int64_t>> TavishWikiStorageService::GetCatalogStatusByRepoID(
    const std::string& repoID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  return CountByStatus(*db_,
                       "SELECT progress_status, COUNT(*) as count FROM agent_wiki_catalog WHERE repo_id = ? "
                       "GROUP BY progress_status",
                       repoID, "failed to query catalog status", "failed to scan catalog status");
}

base::Result<std::map<std::string, int64_t>> TavishWikiStorageService::GetWikiItemStatusByWorkspace(
    const std::string& wikiKey) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  return CountByStatus(*db_,
                       "SELECT progress_status, COUNT(*) as count FROM agent_wiki_item WHERE workspace_path = ? "
                       "GROUP BY progress_status",
                       wikiKey, "failed to query wiki item status", "failed to scan wiki item status");
}

base::Result<WikiStatusDetails> TavishWikiStorageService::GetWikiStatusDetailsByRepoID(const std::string& repoID) {
  auto counts = GetCatalogStatusByRepoID(repoID);
  if (!counts) return base::Fail(counts.error().Wrap("failed to get catalog status"));
  auto count = [&](std::string_view s) {
    auto it = counts->find(std::string(s));
    return it == counts->end() ? int64_t{0} : it->second;
  };
  WikiStatusDetails d;
  d.completed_catalogs = count(ProgressCompleted);
  d.failed_catalogs = count(ProgressFailed);
  d.processing_catalogs = count(ProgressProcessing);
  d.pending_catalogs = count(ProgressPending) + count(ProgressWaiting);
  d.total_catalogs = d.completed_catalogs + d.failed_catalogs + d.processing_catalogs + d.pending_catalogs;
  return d;
}

std::vector<DocumentCatalog> ConvertToDocumentCatalogs(const std::vector<AgentWikiCatalog>& catalogs,
                                                       const std::string& name) {
  std::map<std::string, size_t> firstIndex;
  for (size_t i = 0; i < catalogs.size(); ++i) firstIndex.emplace(catalogs[i].id, i);
  std::vector<DocumentCatalog> out;
  out.reserve(catalogs.size());
  for (const auto& c : catalogs) {
    DocumentCatalog d;
    d.id = c.id;
    d.warehouse_id = name;
    d.document_id = "doc_" + name;
    d.description = c.description;
    d.name = c.name;
    d.url = c.description;
    if (!c.dependent_files.empty()) {
      size_t pos = 0;
      while (true) {
        size_t comma = c.dependent_files.find(',', pos);
        d.dependent_file.push_back(c.dependent_files.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    }
    if (!c.parent_id.empty()) d.parent_id = c.parent_id;
    d.prompt = c.prompt;
    d.order = c.order;
    // Walk up the parent links; a loop stops at the first entry seen twice.
    std::vector<std::string> names{c.name};
    std::set<std::string> seen{c.id};
    std::string parent = c.parent_id;
    while (!parent.empty()) {
      auto it = firstIndex.find(parent);
      if (it == firstIndex.end() || !seen.insert(parent).second) break;
      const auto& p = catalogs[it->second];
      names.push_back(p.name);
      parent = p.parent_id;
    }
    d.level = static_cast<int64_t>(names.size()) - 1;
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
      if (!d.full_path.empty()) d.full_path += ".";
      d.full_path += *n;
    }
    out.push_back(std::move(d));
  }
  return out;
}

base::Result<std::vector<DocumentCatalog>> TavishWikiStorageService::GetExistingDocumentCatalogues(
    const std::string& wikiKey) {
  auto repo = GetWikiRepoByWorkspacePath(wikiKey);
  if (!repo) return base::Fail(repo.error().Wrap("failed to get repo"));
  if (!*repo) return base::Failf("repo not found for workspace: {}", wikiKey);
  auto catalogs = GetCatalogsByRepoID((*repo)->id);
  if (!catalogs) return base::Fail(catalogs.error());
  return ConvertToDocumentCatalogs(*catalogs, wikiKey);
}

base::Result<std::string> TavishWikiStorageService::GetExistingOptimizedCatalogues(const std::string& projectPath,
                                                                                   const std::string& wikiKey) {
  auto repo = GetWikiRepoByWorkspacePath(wikiKey);
  if (!repo) return base::Fail(repo.error().Wrap("failed to get repo"));
  if (auto indexer = indexing::WorkspaceTreeFileIndexers().Load(projectPath)) {
    tree::RenderOptions opts;
    opts.MaxDepth = 0;
    opts.MaxTokens = 15000;
    opts.MaxFilesPerDir = 0;
    opts.ShowHashes = false;
    opts.IndentChars = "│   ";
    opts.ShowThirdPartyDetail = false;
    opts.OnlyIndexing = true;
    return tree::NewWorkspaceMerkleTree(indexer->WorkspacePath)->GetTree(opts);
  }
  if (!*repo) return base::Failf("repo not found for workspace: {}", wikiKey);
  if ((*repo)->optimized_catalog.empty()) return base::Failf("optimized catalog is empty for workspace: {}", wikiKey);
  auto j = nlohmann::json::parse((*repo)->optimized_catalog, nullptr, false);
  if (j.is_discarded() || !j.is_string()) {
    return base::Fail(base::Error("optimized catalog is not a JSON string").Wrap("failed to unmarshal optimized catalog"));
  }
  return j.get<std::string>();
}

// ---- documents -----------------------------------------------------------------------------------

base::Result<std::optional<AgentWikiItem>> TavishWikiStorageService::GetWikiItemByID(const std::string& id) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiItem>(
      *db_, fmt::format("SELECT {} FROM agent_wiki_item WHERE id = ? LIMIT 1", rows::kItemColumns), {id}, rows::ScanItem,
      "query", "scan");
  if (!rows) {
    lg::Errorf("Failed to get wiki item by ID: {}", rows.error());
    return base::Fail(rows.error().Wrap("failed to get wiki item"));
  }
  DecryptWikiItems(*rows);
  return First(std::move(rows));
}

base::Result<std::optional<AgentWikiItem>> TavishWikiStorageService::GetWikiItemByCatalogID(const std::string& catalogID) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiItem>(
      *db_,
      fmt::format("SELECT {} FROM agent_wiki_item WHERE catalog_id = ? ORDER BY gmt_create DESC LIMIT 1",
                  rows::kItemColumns),
      {catalogID}, rows::ScanItem, "query", "scan");
  if (!rows) {
    lg::Errorf("Failed to get wiki item by catalog ID: {}", rows.error());
    return base::Fail(rows.error().Wrap("failed to get wiki item"));
  }
  DecryptWikiItems(*rows);
  return First(std::move(rows));
}

base::Status TavishWikiStorageService::CreateWikiItem(AgentWikiItem& item) {
  if (auto g = guard("create"); !g) return g;
  const auto now = definition::Time::Now();
  if (item.gmt_create.IsZero()) item.gmt_create = now;
  if (item.gmt_modified.IsZero()) item.gmt_modified = now;
  const std::string readable = item.content;
  if (auto st = EncryptWikiItem(&item); !st) {
    lg::Errorf("Encrypt wiki item error. item id: {}, error: {}", item.id, st.error());
  }
  auto r = db_->Exec(
      "INSERT INTO agent_wiki_item (id, catalog_id, content, title, description, extend, progress_status, repo_id, "
      "workspace_path, gmt_create, gmt_modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {item.id, item.catalog_id, item.content, item.title, item.description, item.extend, item.progress_status,
       item.repo_id, item.workspace_path, FormatSqlTime(item.gmt_create), FormatSqlTime(item.gmt_modified)});
  if (!r) {
    lg::Errorf("Failed to create wiki item: {}", r.error());
    return base::Fail(r.error().Wrap("failed to create wiki item"));
  }
  if (!item.workspace_path.empty() && !readable.empty()) {
    AgentWikiItem plain = item;
    plain.content = ReadableContent(readable);
    knowledge::OnWikiItemCreated(base::Background(), db_, item.workspace_path, plain);
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::UpdateWikiItem(AgentWikiItem& item) {
  if (auto g = guard("update"); !g) return g;
  item.gmt_modified = definition::Time::Now();
  const std::string readable = item.content;
  if (auto st = EncryptWikiItem(&item); !st) {
    lg::Errorf("Encrypt wiki item error when update. item id: {}, error: {}", item.id, st.error());
  }
  auto r = db_->Exec(
      "UPDATE agent_wiki_item SET catalog_id = ?, content = ?, title = ?, description = ?, extend = ?, "
      "progress_status = ?, repo_id = ?, workspace_path = ?, gmt_modified = ? WHERE id = ?",
      {item.catalog_id, item.content, item.title, item.description, item.extend, item.progress_status, item.repo_id,
       item.workspace_path, FormatSqlTime(item.gmt_modified), item.id});
  if (!r) {
    lg::Errorf("Failed to update wiki item: {}", r.error());
    return base::Fail(r.error().Wrap("failed to update wiki item"));
  }
  if (!item.workspace_path.empty() && !readable.empty()) {
    AgentWikiItem plain = item;
    plain.content = ReadableContent(readable);
    knowledge::OnWikiItemUpdated(base::Background(), db_, item.workspace_path, plain);
  }
  return base::Ok();
}

base::Status TavishWikiStorageService::DeleteWikiItem(const std::string& id) {
  if (auto g = guard("delete"); !g) return g;
  auto before = GetWikiItemByID(id);
  if (!before) lg::Warnf("Failed to get wiki item before deletion: {}", before.error());
  auto r = db_->Exec("DELETE FROM agent_wiki_item WHERE id = ?", {id});
  if (!r) {
    lg::Errorf("Failed to delete wiki item: {}", r.error());
    return base::Fail(r.error().Wrap("failed to delete wiki item"));
  }
  if (before && *before && !(*before)->workspace_path.empty()) {
    knowledge::OnWikiItemDeleted(base::Background(), db_, (*before)->workspace_path, id);
  }
  return base::Ok();
}

base::Result<std::vector<std::string>> TavishWikiStorageService::GetWikiItemIdsByRepoAndWorkspace(
    const std::string& wikiKey) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto ids = rows::QueryRows<std::string>(
      *db_, "SELECT id FROM agent_wiki_item WHERE workspace_path = ? ORDER BY gmt_create ASC", {wikiKey},
      [](const kemor::storage::sqlite::Stmt& s) -> base::Result<std::string> {
        rows::RowReader r(s);
        std::string id = r.Text();
        if (r.err()) return base::Fail(*r.err());
        return id;
      },
      "failed to query wiki item IDs", "failed to scan wiki item ID");
  if (!ids) lg::Errorf("Failed to query wiki item IDs by repo and workspace: {}", ids.error());
  return ids;
}

base::Result<std::vector<AgentWikiItem>> TavishWikiStorageService::GetWikiItemsByWorkspacePath(
    const std::string& wikiKey) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiItem>(
      *db_,
      fmt::format("SELECT {} FROM agent_wiki_item WHERE workspace_path = ? and progress_status='completed'",
                  rows::kItemColumns),
      {wikiKey}, rows::ScanItem, "failed to query wiki items", "failed to scan wiki item");
  if (!rows) {
    lg::Errorf("Failed to query wiki items by workspace path: {}", rows.error());
    return base::Fail(rows.error());
  }
  DecryptWikiItems(*rows);
  return rows;
}

base::Result<AgentWikiItem> TavishWikiStorageService::GetWikiItemByWorkspacePathAndTitle(const std::string& wikiKey,
                                                                                        const std::string& title) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto rows = rows::QueryRows<AgentWikiItem>(
      *db_, fmt::format("SELECT {} FROM agent_wiki_item WHERE workspace_path = ? and title = ? LIMIT 1", rows::kItemColumns),
      {wikiKey, title}, rows::ScanItem, "failed to query wiki items", "failed to scan wiki item");
  if (!rows) {
    lg::Errorf("Failed to query wiki items by workspace path: {}", rows.error());
    return base::Fail(rows.error());
  }
  if (rows->empty()) return base::Fail("wiki item not found");
  AgentWikiItem item = std::move(rows->front());
  (void)DecryptWikiItem(&item);
  return item;
}

// ---- readmes and overviews -----------------------------------------------------------------------

namespace {

struct DocTable {
  const char* table;
  const char* kind;  // "readme" or "overview"
};
constexpr DocTable kReadmeTable{"agent_wiki_readme", "readme"};
constexpr DocTable kOverviewTable{"agent_wiki_overview", "overview"};

base::Result<std::optional<AgentWikiOverview>> GetDoc(kemor::storage::sqlite::Pool& db, DocTable t,
                                                      const std::string& id) {
  auto rows = rows::QueryRows<AgentWikiOverview>(
      db, fmt::format("SELECT {} FROM {} WHERE id = ? LIMIT 1", rows::kReadmeColumns, t.table), {id}, rows::ScanOverview,
      "query", "scan");
  if (!rows) {
    lg::Errorf("Failed to get wiki {} by ID: {}", t.kind, rows.error());
    return base::Fail(rows.error().Wrap(fmt::format("failed to get wiki {}", t.kind)));
  }
  return First(std::move(rows));
}

base::Status CreateDoc(kemor::storage::sqlite::Pool& db, DocTable t, AgentWikiOverview& d) {
  const auto now = definition::Time::Now();
  if (d.gmt_create.IsZero()) d.gmt_create = now;
  if (d.gmt_modified.IsZero()) d.gmt_modified = now;
  auto r = db.Exec(fmt::format("INSERT INTO {} (id, repo_id, content, workspace_path, gmt_create, gmt_modified) "
                               "VALUES (?, ?, ?, ?, ?, ?)",
                               t.table),
                   {d.id, d.repo_id, d.content, d.workspace_path, FormatSqlTime(d.gmt_create), FormatSqlTime(d.gmt_modified)});
  if (!r) {
    lg::Errorf("Failed to create wiki {}: {}", t.kind, r.error());
    return base::Fail(r.error().Wrap(fmt::format("failed to create wiki {}", t.kind)));
  }
  return base::Ok();
}

base::Status UpdateDoc(kemor::storage::sqlite::Pool& db, DocTable t, AgentWikiOverview& d) {
  d.gmt_modified = definition::Time::Now();
  auto r = db.Exec(
      fmt::format("UPDATE {} SET repo_id = ?, content = ?, workspace_path = ?, gmt_modified = ? WHERE id = ?", t.table),
      {d.repo_id, d.content, d.workspace_path, FormatSqlTime(d.gmt_modified), d.id});
  if (!r) {
    lg::Errorf("Failed to update wiki {}: {}", t.kind, r.error());
    return base::Fail(r.error().Wrap(fmt::format("failed to update wiki {}", t.kind)));
  }
  return base::Ok();
}

base::Status DeleteDoc(kemor::storage::sqlite::Pool& db, DocTable t, const std::string& id) {
  auto r = db.Exec(fmt::format("DELETE FROM {} WHERE id = ?", t.table), {id});
  if (!r) {
    lg::Errorf("Failed to delete wiki {}: {}", t.kind, r.error());
    return base::Fail(r.error().Wrap(fmt::format("failed to delete wiki {}", t.kind)));
  }
  return base::Ok();
}

}  // namespace

base::Result<std::optional<AgentWikiReadme>> TavishWikiStorageService::GetReadmeByID(const std::string& id) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  auto d = GetDoc(*db_, kReadmeTable, id);
  if (!d) return base::Fail(d.error());
  if (!*d) return std::optional<AgentWikiReadme>();
  AgentWikiReadme r;
  static_cast<AgentWikiOverview&>(r) = std::move(**d);
  return std::optional<AgentWikiReadme>(std::move(r));
}
base::Status TavishWikiStorageService::CreateReadme(AgentWikiReadme& r) {
  if (auto g = guard("create"); !g) return g;
  return CreateDoc(*db_, kReadmeTable, r);
}
base::Status TavishWikiStorageService::UpdateReadme(AgentWikiReadme& r) {
  if (auto g = guard("update"); !g) return g;
  return UpdateDoc(*db_, kReadmeTable, r);
}
base::Status TavishWikiStorageService::DeleteReadme(const std::string& id) {
  if (auto g = guard("delete"); !g) return g;
  return DeleteDoc(*db_, kReadmeTable, id);
}
base::Result<std::optional<AgentWikiOverview>> TavishWikiStorageService::GetOverviewByID(const std::string& id) {
  if (auto g = guard("query"); !g) return base::Fail(g.error());
  return GetDoc(*db_, kOverviewTable, id);
}
base::Status TavishWikiStorageService::CreateOverview(AgentWikiOverview& o) {
  if (auto g = guard("create"); !g) return g;
  return CreateDoc(*db_, kOverviewTable, o);
}
base::Status TavishWikiStorageService::UpdateOverview(AgentWikiOverview& o) {
  if (auto g = guard("update"); !g) return g;
  return UpdateDoc(*db_, kOverviewTable, o);
}
base::Status TavishWikiStorageService::DeleteOverview(const std::string& id) {
  if (auto g = guard("delete"); !g) return g;
  return DeleteDoc(*db_, kOverviewTable, id);
}

}  // namespace kemor::dizuvedu::storage
