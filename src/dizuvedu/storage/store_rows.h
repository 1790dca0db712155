#pragma once
// Inside the wiki store: the read lists of its tables and strict row readers (a null where a value is
// expected fails the row, as the store's own writes never leave one).

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "definition/wiki_records.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::dizuvedu::storage::rows {

inline constexpr const char* kRepoColumns =
    "id, workspace_path, name, progress_status, wiki_present_status, optimized_catalog, current_document_structure, "
    "catalogue_think_content, recovery_checkpoint, last_commit_id, last_commit_update, gmt_create, gmt_modified, "
    "COALESCE(extend_info, '{}') AS extend_info";
inline constexpr const char* kCatalogColumns =
    "id, repo_id, name, description, prompt, parent_id, \"order\", progress_status, dependent_files, keywords, "
    "workspace_path, gmt_create, gmt_modified, raw_data, layer_level";
inline constexpr const char* kItemColumns =
    "id, catalog_id, content, title, description, extend, progress_status, repo_id, workspace_path, gmt_create, "
    "gmt_modified";
inline constexpr const char* kReadmeColumns = "id, repo_id, content, workspace_path, gmt_create, gmt_modified";

// Reads the columns of one row in order; the first failure is kept and later reads give zero values.
class RowReader {
 public:
  explicit RowReader(const kemor::storage::sqlite::Stmt& s) : s_(s) {}
  std::string Text();
  int64_t Int();
  definition::Time Time();
  const std::optional<base::Error>& err() const { return err_; }

 private:
  bool Null(const char* into);
  const kemor::storage::sqlite::Stmt& s_;
  int i_ = 0;
  std::optional<base::Error> err_;
};

base::Result<definition::AgentWikiRepo> ScanRepo(const kemor::storage::sqlite::Stmt& s);
base::Result<definition::AgentWikiCatalog> ScanCatalog(const kemor::storage::sqlite::Stmt& s);
base::Result<definition::AgentWikiItem> ScanItem(const kemor::storage::sqlite::Stmt& s);
base::Result<definition::AgentWikiOverview> ScanOverview(const kemor::storage::sqlite::Stmt& s);

// A query whose rows are converted by scan; failures are wrapped with queryFail or scanFail.
template <class T, class Scan>
base::Result<std::vector<T>> QueryRows(kemor::storage::sqlite::Pool& db, const std::string& sql,
                                       const kemor::storage::sqlite::Args& args, Scan scan, std::string_view queryFail,
                                       std::string_view scanFail) {
  std::vector<T> out;
  std::optional<base::Error> scanErr;
  auto st = db.Query(sql, args, [&](const kemor::storage::sqlite::Stmt& s) -> base::Status {
    auto row = scan(s);
    if (!row) {
      scanErr = row.error();
      return base::Fail(row.error());
    }
    out.push_back(std::move(*row));
    return base::Ok();
  });
  if (scanErr) return base::Fail(scanErr->Wrap(scanFail));
  if (!st) return base::Fail(st.error().Wrap(queryFail));
  return out;
}

kemor::storage::sqlite::Args TextArgs(const std::vector<std::string>& values);

}  // namespace kemor::dizuvedu::storage::rows
