#include "dizuvedu/storage/store_rows.h"

#include "storage/database/sql_time.h"

namespace kemor::dizuvedu::storage::rows {

bool RowReader::Null(const char* into) {
  if (err_) return true;
  if (!s_.IsNull(i_)) return false;
  err_ = base::Errorf("sql: Scan error on column index {}, name \"{}\": converting NULL to {} is unsupported", i_,
                      s_.ColumnName(i_), into);
  return true;
}

std::string RowReader::Text() {
  if (Null("string")) {
    ++i_;
    return {};
  }
  return s_.Text(i_++);
}

int64_t RowReader::Int() {
  if (Null("int64")) {
    ++i_;
    return 0;
  }
  return s_.Int(i_++);
}

definition::Time RowReader::Time() {
  if (Null("time")) {
    ++i_;
    return {};
  }
  auto t = kemor::storage::database::ParseSqlTime(s_.Text(i_));
  if (!t) {
    err_ = base::Errorf("sql: Scan error on column index {}, name \"{}\": {}", i_, s_.ColumnName(i_), t.error());
    ++i_;
    return {};
  }
  ++i_;
  return *t;
}

base::Result<definition::AgentWikiRepo> ScanRepo(const kemor::storage::sqlite::Stmt& s) {
  RowReader r(s);
  definition::AgentWikiRepo v;
  v.id = r.Text();
  v.workspace_path = r.Text();
  v.name = r.Text();
  v.progress_status = r.Text();
  v.wiki_present_status = r.Text();
  v.optimized_catalog = r.Text();
  v.current_document_structure = r.Text();
  v.catalogue_think_content = r.Text();
  v.recovery_checkpoint = r.Text();
  v.last_commit_id = r.Text();
  v.last_commit_update = r.Time();
  v.gmt_create = r.Time();
  v.gmt_modified = r.Time();
  v.extend_info = r.Text();
  if (r.err()) return base::Fail(*r.err());
  return v;
}

base::Result<definition::AgentWikiCatalog> ScanCatalog(const kemor::storage::sqlite::Stmt& s) {
  RowReader r(s);
  definition::AgentWikiCatalog v;
  v.id = r.Text();
  v.repo_id = r.Text();
  v.name = r.Text();
  v.description = r.Text();
  v.prompt = r.Text();
  v.parent_id = r.Text();
  v.order = r.Int();
  v.progress_status = r.Text();
  v.dependent_files = r.Text();
  v.keywords = r.Text();
  v.workspace_path = r.Text();
  v.gmt_create = r.Time();
  v.gmt_modified = r.Time();
  v.raw_data = r.Text();
  v.layer_level = r.Int();
  if (r.err()) return base::Fail(*r.err());
  return v;
}

base::Result<definition::AgentWikiItem> ScanItem(const kemor::storage::sqlite::Stmt& s) {
  RowReader r(s);
  definition::AgentWikiItem v;
  v.id = r.Text();
  v.catalog_id = r.Text();
  v.content = r.Text();
  v.title = r.Text();
  v.description = r.Text();
  v.extend = r.Text();
  v.progress_status = r.Text();
  v.repo_id = r.Text();
  v.workspace_path = r.Text();
  v.gmt_create = r.Time();
  v.gmt_modified = r.Time();
  if (r.err()) return base::Fail(*r.err());
  return v;
}

base::Result<definition::AgentWikiOverview> ScanOverview(const kemor::storage::sqlite::Stmt& s) {
  RowReader r(s);
  definition::AgentWikiOverview v;
  v.id = r.Text();
  v.repo_id = r.Text();
  v.content = r.Text();
  v.workspace_path = r.Text();
  v.gmt_create = r.Time();
  v.gmt_modified = r.Time();
  if (r.err()) return base::Fail(*r.err());
  return v;
}

kemor::storage::sqlite::Args TextArgs(const std::vector<std::string>& values) {
  kemor::storage::sqlite::Args a;
  a.reserve(values.size());
  for (const auto& v : values) a.emplace_back(v);
  return a;
}

}  // namespace kemor::dizuvedu::storage::rows
