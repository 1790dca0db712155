#pragma once
// The wiki store: the one service through which the engine reads and writes the wiki tables of the main
// database. Statements bind every value and run without a caller's deadline; a missing single row is no
// error; a store without a handle fails every operation with the storage error (91504) before any SQL.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "definition/wiki_records.h"

namespace kemor::storage::sqlite {
class Pool;
}

namespace kemor::dizuvedu::storage {

using DB = std::shared_ptr<kemor::storage::sqlite::Pool>;
using definition::AgentWikiCatalog;
using definition::AgentWikiItem;
using definition::AgentWikiOverview;
using definition::AgentWikiReadme;
using definition::AgentWikiRepo;
using definition::DocumentCatalog;
using definition::SimpleWikiCatalog;
using definition::WikiStatusDetails;

// "dizuvedu storage: db not initialized"
extern const base::Error ErrDBNotInitialized;

// Lists by id are sent in chunks of this many ids, below SQLite's limit of bound values.
inline constexpr size_t kMaxIdsPerStatement = 500;

// A text-keyed table of flags shared by many tasks.
class FlagMap {
 public:
  std::optional<bool> Load(const std::string& key) const;
  void Store(const std::string& key, bool value);
  void Delete(const std::string& key);

 private:
  mutable std::mutex mu_;
  std::map<std::string, bool> flags_;
};
// wiki key -> paused; line-up id -> expired.
FlagMap& WikiPauseMap();
FlagMap& WikiExpireLineUpIdMap();

class TavishWikiStorageService {
 public:
  explicit TavishWikiStorageService(DB db) : db_(std::move(db)) {}

  base::Status Close();
  const DB& GetDB() const { return db_; }

  // ---- repositories ----
  base::Result<std::optional<AgentWikiRepo>> GetWikiRepoByWorkspacePath(const std::string& wikiKey);
  // Every wiki of the project path, whatever its branch and language.
  base::Result<std::vector<AgentWikiRepo>> GetWikiRepoLikeWorkspacePath(const std::string& projectPath);
  base::Result<std::optional<AgentWikiRepo>> GetWikiRepoByID(const std::string& id);
  base::Result<std::vector<AgentWikiRepo>> GetAllWikiRepos();
  base::Status CreateWikiRepo(AgentWikiRepo& repo);
  struct CreateResult {
    AgentWikiRepo repo;
    bool created = false;
  };
  base::Result<CreateResult> CreateWikiRepoIfNotExists(AgentWikiRepo repo);
  base::Status UpdateWikiRepo(AgentWikiRepo& repo);
  base::Status UpdateWikiRepoSilent(AgentWikiRepo& repo);
  base::Status UpdateWikiRepoByManual(AgentWikiRepo& repo);
  base::Status UpdateWikiRepoStatusSilent(AgentWikiRepo& repo);
  base::Status UpdateLastUpdateTime(const std::string& wikiKey, const definition::Time& t);
  base::Status DeleteWikiRepo(const std::string& id);

  // ---- catalogue entries ----
  base::Result<std::optional<AgentWikiCatalog>> GetCatalogByID(const std::string& id);
  base::Status CreateCatalog(AgentWikiCatalog& catalog);
  base::Status UpdateCatalog(AgentWikiCatalog& catalog);
  base::Status DeleteCatalog(const std::string& id);
  base::Result<std::vector<AgentWikiCatalog>> GetCatalogsByRepoID(const std::string& repoID);
  base::Result<std::vector<AgentWikiCatalog>> GetUnCompleteCatalogsByRepoID(const std::string& repoID);
  base::Result<std::vector<AgentWikiCatalog>> GetCatalogsByRepoIDAndStatus(const std::string& repoID,
                                                                           const std::string& status);
  base::Result<std::vector<SimpleWikiCatalog>> GetWikiWithCatalogByRepoID(const std::string& repoID);
  base::Result<int64_t> GetChildrenCountByParentId(const std::string& parentID);
  base::Result<std::map<std::string, int64_t>> GetCatalogStatusByRepoID(const std::string& repoID);
  base::Result<WikiStatusDetails> GetWikiStatusDetailsByRepoID(const std::string& repoID);
  base::Result<std::vector<DocumentCatalog>> GetExistingDocumentCatalogues(const std::string& wikiKey);
  base::Result<std::string> GetExistingOptimizedCatalogues(const std::string& projectPath, const std::string& wikiKey);

  // ---- documents ----
  base::Result<std::optional<AgentWikiItem>> GetWikiItemByID(const std::string& id);
  // The newest document of the entry.
  base::Result<std::optional<AgentWikiItem>> GetWikiItemByCatalogID(const std::string& catalogID);
  base::Status CreateWikiItem(AgentWikiItem& item);
  base::Status UpdateWikiItem(AgentWikiItem& item);
  base::Status DeleteWikiItem(const std::string& id);
  base::Result<std::vector<std::string>> GetWikiItemIdsByRepoAndWorkspace(const std::string& wikiKey);
  base::Result<std::vector<AgentWikiItem>> GetWikiItemsByWorkspacePath(const std::string& wikiKey);
  // Fails with "wiki item not found" when there is none.
  base::Result<AgentWikiItem> GetWikiItemByWorkspacePathAndTitle(const std::string& wikiKey, const std::string& title);
  base::Result<std::map<std::string, int64_t>> GetWikiItemStatusByWorkspace(const std::string& wikiKey);

  // ---- readmes and overviews ----
  base::Result<std::optional<AgentWikiReadme>> GetReadmeByID(const std::string& id);
  base::Status CreateReadme(AgentWikiReadme& readme);
  base::Status UpdateReadme(AgentWikiReadme& readme);
  base::Status DeleteReadme(const std::string& id);
  base::Result<std::optional<AgentWikiOverview>> GetOverviewByID(const std::string& id);
  base::Status CreateOverview(AgentWikiOverview& overview);
  base::Status UpdateOverview(AgentWikiOverview& overview);
  base::Status DeleteOverview(const std::string& id);

  // ---- queries by status, layer and count ----
  base::Result<int64_t> GetCatalogsCountByRepoID(const std::string& repoID);
  base::Result<int64_t> GetWikiItemsCountByRepoID(const std::string& repoID);
  base::Result<int64_t> CountChildrenByParents(const std::string& repoID, const std::vector<std::string>& parentIDs);
  base::Result<int64_t> GetMaxLayerLevel(const std::string& repoID);
  base::Result<std::vector<std::string>> GetWikiItemIdsByRepoID(const std::string& repoID);
  base::Result<std::vector<AgentWikiItem>> GetWikiItemsByRepoID(const std::string& repoID);
  base::Result<std::vector<AgentWikiRepo>> GetFailedRepos();
  base::Result<std::vector<AgentWikiRepo>> GetProcessingRepos();
  base::Result<std::vector<AgentWikiRepo>> GetCompletedWikiRepos();
  base::Result<std::vector<AgentWikiCatalog>> GetPendingCatalogsByRepoID(const std::string& repoID);
  base::Result<std::vector<AgentWikiCatalog>> GetCatalogsByLayerLevel(const std::string& repoID, int64_t layerLevel);
  base::Result<std::vector<AgentWikiCatalog>> GetCatalogsByLayerAndParents(const std::string& repoID, int64_t layerLevel,
                                                                           const std::vector<std::string>& parentIDs);
  base::Result<std::vector<AgentWikiCatalog>> GetCatalogsByIDs(const std::vector<std::string>& ids);
  base::Result<std::map<int64_t, int64_t>> GetCatalogStatsByLayer(const std::string& repoID);
  base::Result<std::optional<AgentWikiReadme>> GetReadmeByRepoID(const std::string& repoID);
  base::Result<std::optional<AgentWikiOverview>> GetOverviewByRepoID(const std::string& repoID);
  base::Status DeleteWikiItemsByRepoID(const std::string& repoID);
  base::Status DeleteCatalogsByRepoID(const std::string& repoID);
  base::Status DeleteReadmeByRepoID(const std::string& repoID);
  base::Status DeleteOverviewByRepoID(const std::string& repoID);
  base::Status UpdateCatalogueThinkContent(const std::string& repoID, const std::string& content);
  // Writes the extend info whatever the progress status, then tells the listener with the row read back.
  base::Status UpdateWikiExtendInfo(const std::string& repoID, const std::string& extendInfo);

 private:
  base::Status guard(std::string_view label) const;
  base::Result<bool> updateWikiRepoDB(AgentWikiRepo& repo);
  base::Status updateRepoStatusDB(AgentWikiRepo& repo);
  base::Result<std::optional<AgentWikiRepo>> getRepoWhere(const std::string& where, const std::string& value,
                                                          std::string_view failLog);
  base::Result<std::vector<AgentWikiRepo>> listRepos(const std::string& tail, const std::vector<std::string>& args,
                                                     std::string_view queryFail, std::string_view scanFail);
  base::Result<std::vector<AgentWikiCatalog>> listCatalogs(const std::string& tail, const std::vector<std::string>& args,
                                                           std::string_view queryFail, std::string_view scanFail);
  base::Status deleteByRepoID(const char* table, const std::string& repoID, std::string_view failLog,
                              std::string_view failWrap, std::string_view doneLog, bool doneAtInfo);
  DB db_;
};

// Builds the store over the database handle after a ping; "db connection is nil" without one.
base::Result<std::shared_ptr<TavishWikiStorageService>> NewStorageWikiService(DB db);

// The process-wide store; null until the wiki subsystem started.
std::shared_ptr<TavishWikiStorageService> GlobalStorageService();
void SetGlobalStorageService(std::shared_ptr<TavishWikiStorageService> service);

// Key clash of an insert: the error text holds "unique", "constraint" or "duplicate".
bool isUniqueConstraintError(const std::optional<base::Error>& err);

// One DocumentCatalog per entry, in order; levels and paths follow parent links within the list and stop at
// an empty link, a parent outside the list or a loop.
std::vector<DocumentCatalog> ConvertToDocumentCatalogs(const std::vector<AgentWikiCatalog>& catalogs,
                                                       const std::string& name);

// Clears the server error code in every repository's extend info; run in the background after a login.
void ResetUserInfo();

}  // namespace kemor::dizuvedu::storage
