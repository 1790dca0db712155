#pragma once
// Repository-wiki records: generation requests and status, stored wiki rows, catalogues with the
// in-memory catalogue tree, commit differences, incremental layer analysis and the per-stage
// statistics of a generation run, with the wiki keys and the wiki service's error-code rules.
//
// Times are always written (the zero time as 0001-01-01T00:00:00Z), even where the key is optional.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "definition/record_time.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

using TriggerSource = std::string;
using GenerationType = std::string;

// ---- wiki keys -----------------------------------------------------------------------------------

// workspacePath + "#wiki#" + branch + "#wiki#" + language.
std::string GetWikiWorkspacePath(std::string_view workspacePath, std::string_view branch, std::string_view language);
// workspacePath + "#wiki#%": an SQL LIKE pattern matching every wiki of the project.
std::string GetWikiLikeWorkspacePath(std::string_view workspacePath);
// (project path, branch, language); missing parts are empty.
std::tuple<std::string, std::string, std::string> ParseWikiWorkspacePath(std::string_view wikiWorkspacePath);

// ---- generation requests -------------------------------------------------------------------------

struct WikiBusinessInfo {
  std::string instance_id;
  GenerationType generation_type;
  KEMOR_FIELDS(io("instance_id", s.instance_id); io("generation_type", s.generation_type);)
};
KEMOR_RECORD(WikiBusinessInfo);

// One generation run (full, incremental or single item).
struct CreateDizuveduRequest {
  std::string project_path;
  std::string workspace_path;
  std::string branch;
  std::string language;
  std::string session_id;
  std::string request_id;
  std::string preferred_language;
  std::string line_up_id;
  std::string line_up_type;
  std::string line_up_token;
  int64_t current_workspace_count = 0;
  int64_t line_up_wait_time = 0;
  int64_t line_up_start_time = 0;
  TriggerSource trigger_source;
  std::optional<WikiBusinessInfo> business_info;
  bool allow_non_git_incremental = false;
  int64_t similar_import_duration_ms = 0;
  std::string similar_import_similarity;
  std::string similar_import_codebase_id;
  int64_t similar_import_download_ms = 0;
  bool is_regenerate = false;
  KEMOR_FIELDS(io("project_path", s.project_path); io("workspace_path", s.workspace_path); io("branch", s.branch);
               io("language", s.language); io("session_id", s.session_id); io("request_id", s.request_id);
               io("preferred_language", s.preferred_language); io("line_up_id", s.line_up_id);
               io("line_up_type", s.line_up_type); io("line_up_token", s.line_up_token);
               io("current_workspace_count", s.current_workspace_count);
               io("line_up_wait_time", s.line_up_wait_time); io("line_up_start_time", s.line_up_start_time);
               io.opt("trigger_source", s.trigger_source); io.opt("business_info", s.business_info);
               io.opt("allow_non_git_incremental", s.allow_non_git_incremental);
               io.opt("similar_import_duration_ms", s.similar_import_duration_ms);
               io.opt("similar_import_similarity", s.similar_import_similarity);
               io.opt("similar_import_codebase_id", s.similar_import_codebase_id);
               io.opt("similar_import_download_ms", s.similar_import_download_ms);
               io.opt("is_regenerate", s.is_regenerate);)
};
KEMOR_RECORD(CreateDizuveduRequest);

struct WikiBaseParams {
  std::string branch;
  std::string language;
  std::string project_path;
  bool isUpdate = false;
  bool is_regenerate = false;
  KEMOR_FIELDS(io("branch", s.branch); io("language", s.language); io("project_path", s.project_path);
               io("isUpdate", s.isUpdate); io.opt("is_regenerate", s.is_regenerate);)
};
KEMOR_RECORD(WikiBaseParams);

struct WikiGenerateParams : WikiBaseParams {
  KEMOR_FIELDS(WikiBaseParams::Fields(s, io);)
};
KEMOR_RECORD(WikiGenerateParams);

struct WikiIndexParams {
  std::string workspacePath;
  KEMOR_FIELDS(io("workspacePath", s.workspacePath);)
};
KEMOR_RECORD(WikiIndexParams);

struct WikiSynchronizeParams : WikiBaseParams {
  std::string direction;
  KEMOR_FIELDS(WikiBaseParams::Fields(s, io); io.opt("direction", s.direction);)
};
KEMOR_RECORD(WikiSynchronizeParams);

struct WikiContentGetParams {
  std::string catalog_id;
  KEMOR_FIELDS(io("catalog_id", s.catalog_id);)
};
KEMOR_RECORD(WikiContentGetParams);

struct WikiContentRegenerateParams {
  std::string catalog_id;
  KEMOR_FIELDS(io("catalog_id", s.catalog_id);)
};
KEMOR_RECORD(WikiContentRegenerateParams);

struct FixMermaidParams {
  std::string request_id;
  std::string wiki_id;
  std::string mermaid_id;
  std::string workspace_path;
  std::string branch;
  std::string preferred_language;
  std::string original_content;
  std::string error_message;
  KEMOR_FIELDS(io("request_id", s.request_id); io("wiki_id", s.wiki_id); io("mermaid_id", s.mermaid_id);
               io("workspace_path", s.workspace_path); io("branch", s.branch);
               io("preferred_language", s.preferred_language); io("original_content", s.original_content);
               io("error_message", s.error_message);)
};
KEMOR_RECORD(FixMermaidParams);

// Results with the keys of BaseResult and their payload in `Result`.
struct WikiContentGetResult : BaseResult {};
struct WikiContentRegenerateResult : BaseResult {};
struct FixMermaidResult : BaseResult {};
struct WikiStatusResult : BaseResult {};

// ---- status --------------------------------------------------------------------------------------

struct WikiStatusDetails {
  std::string generation_type;
  int64_t total_catalogs = 0;
  int64_t completed_catalogs = 0;
  int64_t failed_catalogs = 0;
  int64_t processing_catalogs = 0;
  int64_t pending_catalogs = 0;
  int64_t max_workspace_count = 0;
  int64_t max_file_count = 0;
  int64_t current_workspace_count = 0;
  int64_t line_up_wait_time = 0;
  std::string current_commit;
  std::string last_commit;
  int64_t commit_diff_lines = 0;
  int64_t commit_diff_files = 0;
  std::string server_error_code;
  int64_t last_update_time = 0;
  KEMOR_FIELDS(io("generation_type", s.generation_type); io("total_catalogs", s.total_catalogs);
               io("completed_catalogs", s.completed_catalogs); io("failed_catalogs", s.failed_catalogs);
               io("processing_catalogs", s.processing_catalogs); io("pending_catalogs", s.pending_catalogs);
               io("max_workspace_count", s.max_workspace_count); io("max_file_count", s.max_file_count);
               io("current_workspace_count", s.current_workspace_count);
               io("line_up_wait_time", s.line_up_wait_time); io("current_commit", s.current_commit);
               io("last_commit", s.last_commit); io("commit_diff_lines", s.commit_diff_lines);
               io("commit_diff_files", s.commit_diff_files); io("server_error_code", s.server_error_code);
               io("last_update_time", s.last_update_time);)
};
KEMOR_RECORD(WikiStatusDetails);

struct WikiStatusResultBody {
  std::string language;
  std::string wiki_present_status;
  WikiStatusDetails status_details;
  KEMOR_FIELDS(io("language", s.language); io("wiki_present_status", s.wiki_present_status);
               io("status_details", s.status_details);)
};
KEMOR_RECORD(WikiStatusResultBody);

// `version` first, then the keys of WikiStatusResult.
struct WikiNotifyStatusParams : WikiStatusResult {
  int64_t version = 0;
};

struct WikiExtendInfo {
  std::string language;
  bool active = false;
  std::string branch;
  std::string shareStatus;
  std::string server_error_code;
  std::string ZarnVersion;
  KEMOR_FIELDS(io("language", s.language); io("active", s.active); io("branch", s.branch);
               io("shareStatus", s.shareStatus); io("server_error_code", s.server_error_code);
               io("zarn_version", s.ZarnVersion);)
};
KEMOR_RECORD(WikiExtendInfo);

// ---- stored wiki rows ----------------------------------------------------------------------------

struct AgentWikiRepo {
  std::string id;
  std::string workspace_path;
  std::string name;
  std::string progress_status;
  std::string wiki_present_status;
  std::string optimized_catalog;
  std::string current_document_structure;
  std::string catalogue_think_content;
  std::string recovery_checkpoint;
  std::string last_commit_id;
  Time last_commit_update;
  Time gmt_create;
  Time gmt_modified;
  std::string extend_info;
  KEMOR_FIELDS(io.opt("id", s.id); io.opt("workspace_path", s.workspace_path); io.opt("name", s.name);
               io.opt("progress_status", s.progress_status); io.opt("wiki_present_status", s.wiki_present_status);
               io.opt("optimized_catalog", s.optimized_catalog);
               io.opt("current_document_structure", s.current_document_structure);
               io.opt("catalogue_think_content", s.catalogue_think_content);
               io.opt("recovery_checkpoint", s.recovery_checkpoint); io.opt("last_commit_id", s.last_commit_id);
               io("last_commit_update", s.last_commit_update); io("gmt_create", s.gmt_create);
               io("gmt_modified", s.gmt_modified); io("extend_info", s.extend_info);)
};
KEMOR_RECORD(AgentWikiRepo);

struct AgentWikiCatalog {
  std::string id;
  std::string repo_id;
  std::string name;
  std::string description;
  std::string prompt;
  std::string parent_id;
  int64_t order = 0;
  std::string progress_status;
  std::string dependent_files;
  std::string keywords;
  std::string workspace_path;
  Time gmt_create;
  Time gmt_modified;
  std::string raw_data;
  int64_t layer_level = 0;
  KEMOR_FIELDS(io.opt("id", s.id); io.opt("repo_id", s.repo_id); io.opt("name", s.name);
               io.opt("description", s.description); io.opt("prompt", s.prompt); io.opt("parent_id", s.parent_id);
               io.opt("order", s.order); io.opt("progress_status", s.progress_status);
               io.opt("dependent_files", s.dependent_files); io.opt("keywords", s.keywords);
               io.opt("workspace_path", s.workspace_path); io("gmt_create", s.gmt_create);
               io("gmt_modified", s.gmt_modified); io.opt("raw_data", s.raw_data);
               io.opt("layer_level", s.layer_level);)
};
KEMOR_RECORD(AgentWikiCatalog);

struct AgentWikiItem {
  std::string catalog_id;
  std::string content;
  std::string title;
  std::string description;
  std::string extend;
  std::string progress_status;
  std::string repo_id;
  std::string workspace_path;
  std::string id;
  Time gmt_create;
  Time gmt_modified;
  KEMOR_FIELDS(io.opt("catalog_id", s.catalog_id); io.opt("content", s.content); io.opt("title", s.title);
               io.opt("description", s.description); io.opt("extend", s.extend);
               io.opt("progress_status", s.progress_status); io.opt("repo_id", s.repo_id);
               io.opt("workspace_path", s.workspace_path); io.opt("id", s.id); io("gmt_create", s.gmt_create);
               io("gmt_modified", s.gmt_modified);)
};
KEMOR_RECORD(AgentWikiItem);

struct AgentWikiEvent {
  std::string id;
  std::string repo_id;
  std::string workspace_path;
  std::string project_path;
  std::string event_type;
  std::string event_data;
  Time gmt_create;
  Time gmt_modified;
  KEMOR_FIELDS(io("id", s.id); io("repo_id", s.repo_id); io("workspace_path", s.workspace_path);
               io("project_path", s.project_path); io("event_type", s.event_type); io("event_data", s.event_data);
               io("gmt_create", s.gmt_create); io("gmt_modified", s.gmt_modified);)
};
KEMOR_RECORD(AgentWikiEvent);

struct AgentWikiOverview {
  std::string content;
  Time gmt_create;
  Time gmt_modified;
  std::string id;
  std::string repo_id;
  std::string workspace_path;
  KEMOR_FIELDS(io.opt("content", s.content); io("gmt_create", s.gmt_create); io("gmt_modified", s.gmt_modified);
               io.opt("id", s.id); io.opt("repo_id", s.repo_id); io.opt("workspace_path", s.workspace_path);)
};
KEMOR_RECORD(AgentWikiOverview);

struct AgentWikiReadme : AgentWikiOverview {
  KEMOR_FIELDS(AgentWikiOverview::Fields(s, io);)
};
KEMOR_RECORD(AgentWikiReadme);

// ---- catalogue tree (in memory) ------------------------------------------------------------------

struct AgentWikiCatalogTreeNode {
  std::string ID;
  std::optional<AgentWikiCatalog> Catalog;  // none for the root
  std::map<std::string, std::shared_ptr<AgentWikiCatalogTreeNode>> Children;
  AgentWikiCatalogTreeNode* Parent = nullptr;  // owned by the tree

  // Parents up to the root: a top-level node has depth 1.
  int Depth() const;
};

// Built once from catalogue rows, then only read.
class AgentWikiCatalogTree {
 public:
  using NodePtr = std::shared_ptr<AgentWikiCatalogTreeNode>;

  const std::map<std::string, NodePtr>& GetNodes() const { return nodes_; }
  // The node, or null.
  const AgentWikiCatalogTreeNode* GetNode(const std::string& nodeID) const;
  // The node id of a catalogue id; the catalogue id itself when not in the tree.
  std::string ConvertCatalogIDToNodeID(const std::string& catalogID) const;
  // The catalogue id of a node; false when the node, its entry or the id is missing.
  std::pair<std::string, bool> ResolveCatalogIDByNodeID(const std::string& nodeID) const;
  // The tree as text, one "├── name (ID: node id)" line per node; empty without a root.
  std::string ExportTree() const;
  const AgentWikiCatalogTreeNode* Root() const { return root_.get(); }

 private:
  friend std::unique_ptr<AgentWikiCatalogTree> NewAgentWikiCatalogTree(const std::vector<AgentWikiCatalog>& rows);
  NodePtr root_;
  std::map<std::string, NodePtr> nodes_;
  std::map<std::string, std::string> catalogIDToNodeID_;
};

std::unique_ptr<AgentWikiCatalogTree> NewAgentWikiCatalogTree(const std::vector<AgentWikiCatalog>& rows);

// ---- catalogues ----------------------------------------------------------------------------------

struct SimpleWikiCatalog {
  std::string catalog_id;
  std::string wiki_id;
  std::string name;
  std::string parent_catalog_id;
  std::vector<SimpleWikiCatalog> children_catalogs;
  std::string status;
  int64_t order = 0;
  KEMOR_FIELDS(io("catalog_id", s.catalog_id); io("wiki_id", s.wiki_id); io("name", s.name);
               io("parent_catalog_id", s.parent_catalog_id); io("children_catalogs", s.children_catalogs);
               io("status", s.status); io("order", s.order);)
};
KEMOR_RECORD(SimpleWikiCatalog);

struct Catalog {
  std::string id;
  std::string name;
  std::string status;
  std::vector<Catalog> subCatalog;
  KEMOR_FIELDS(io("id", s.id); io("name", s.name); io("status", s.status); io("subCatalog", s.subCatalog);)
};
KEMOR_RECORD(Catalog);

struct CatalogueResult {
  std::string repository_name;
  std::string raw_json;
  Json catalogue_structure;
  Json flattened_sections;
  Json document_catalogs;
  int64_t total_sections = 0;
  int64_t total_document_catalogs = 0;
  KEMOR_FIELDS(io("repository_name", s.repository_name); io("raw_json", s.raw_json);
               io("catalogue_structure", s.catalogue_structure); io("flattened_sections", s.flattened_sections);
               io("document_catalogs", s.document_catalogs); io("total_sections", s.total_sections);
               io("total_document_catalogs", s.total_document_catalogs);)
};
KEMOR_RECORD(CatalogueResult);

struct DocumentCatalog {
  std::string id;
  std::string warehouse_id;
  std::string document_id;
  std::string description;
  std::string name;
  std::string url;
  std::vector<std::string> dependent_file;
  std::optional<std::string> parent_id;
  std::string prompt;
  int64_t order = 0;
  int64_t level = 0;
  std::string full_path;
  std::string change_reason;
  KEMOR_FIELDS(io("id", s.id); io("warehouse_id", s.warehouse_id); io("document_id", s.document_id);
               io("description", s.description); io("name", s.name); io("url", s.url);
               io("dependent_file", s.dependent_file); io("parent_id", s.parent_id); io("prompt", s.prompt);
               io("order", s.order); io("level", s.level); io("full_path", s.full_path);
               io("change_reason", s.change_reason);)
};
KEMOR_RECORD(DocumentCatalog);

struct DocumentationSection {
  std::string title;
  std::string name;
  std::vector<std::string> dependent_file;
  std::string prompt;
  std::string has_children;
  std::vector<DocumentationSection> children;
  std::string children_plan;
  KEMOR_FIELDS(io("title", s.title); io("name", s.name); io("dependent_file", s.dependent_file);
               io("prompt", s.prompt); io("has_children", s.has_children); io.opt("children", s.children);
               io("children_plan", s.children_plan);)
  // `has_children` is "yes" in any letter case.
  bool IsHasChildren() const;
};
KEMOR_RECORD(DocumentationSection);

struct DocumentationStructure {
  std::vector<DocumentationSection> items;
  KEMOR_FIELDS(io("items", s.items);)
};
KEMOR_RECORD(DocumentationStructure);

struct RepositoryInfo {
  std::string name;
  std::string workspace_path;
  KEMOR_FIELDS(io("name", s.name); io("workspace_path", s.workspace_path);)
};
KEMOR_RECORD(RepositoryInfo);

// ---- commit differences --------------------------------------------------------------------------

struct FileChange {
  std::string status;
  std::string path;
  std::string old_path;
  int64_t added_lines = 0;
  int64_t deleted_lines = 0;
  KEMOR_FIELDS(io("status", s.status); io("path", s.path); io.opt("old_path", s.old_path);
               io.opt("added_lines", s.added_lines); io.opt("deleted_lines", s.deleted_lines);)
};
KEMOR_RECORD(FileChange);

struct CommitInfo {
  std::string hash;
  std::string message;
  std::string author;
  Time date;
  std::vector<FileChange> file_changes;
  std::vector<std::string> parent_hashes;
  KEMOR_FIELDS(io("hash", s.hash); io("message", s.message); io("author", s.author); io("date", s.date);
               io("file_changes", s.file_changes); io.opt("parent_hashes", s.parent_hashes);)
};
KEMOR_RECORD(CommitInfo);

// The older form of a commit difference: one list of commits with their file changes.
struct CommitDiffInfo {
  std::vector<CommitInfo> commits;
  int64_t total_commits = 0;
  std::string workspace_path;
  std::string from_commit_id;
  std::string to_commit_id;
  bool is_simplified = false;
  int64_t total_changed_lines = 0;
  bool found_last_commit = false;
  KEMOR_FIELDS(io("commits", s.commits); io("total_commits", s.total_commits); io("workspace_path", s.workspace_path);
               io("from_commit_id", s.from_commit_id); io("to_commit_id", s.to_commit_id);
               io("is_simplified", s.is_simplified); io("total_changed_lines", s.total_changed_lines);
               io("found_last_commit", s.found_last_commit);)
  // to_commit_id, else the first commit's hash, else "".
  std::string GetLatestCommitID() const;
};
KEMOR_RECORD(CommitDiffInfo);

struct FileStatus {
  std::string status;
  std::string path;
  std::string old_path;
  KEMOR_FIELDS(io("status", s.status); io("path", s.path); io.opt("old_path", s.old_path);)
};
KEMOR_RECORD(FileStatus);

struct CommitRange {
  std::string from_commit_id;
  std::string to_commit_id;
  std::string merge_base_commit_id;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool exact = false;
  KEMOR_FIELDS(io("from_commit_id", s.from_commit_id); io("to_commit_id", s.to_commit_id);
               io("merge_base_commit_id", s.merge_base_commit_id); io("ahead", s.ahead); io("behind", s.behind);
               io("exact", s.exact);)
};
KEMOR_RECORD(CommitRange);

struct DirectedCommit {
  std::string hash;
  std::vector<std::string> parents;
  std::string author;
  Time date;
  std::string message;
  std::string direction;
  std::vector<FileStatus> file_changes;
  KEMOR_FIELDS(io("hash", s.hash); io.opt("parents", s.parents); io.opt("author", s.author); io("date", s.date);
               io("message", s.message); io("direction", s.direction); io.opt("file_changes", s.file_changes);)
};
KEMOR_RECORD(DirectedCommit);

struct DirectedCommitSet {
  std::vector<DirectedCommit> apply;
  std::vector<DirectedCommit> drop;
  KEMOR_FIELDS(io("apply", s.apply); io.opt("drop", s.drop);)
};
KEMOR_RECORD(DirectedCommitSet);

struct TruncationInfo {
  int64_t apply_included = 0;
  int64_t drop_included = 0;
  uint64_t apply_total = 0;
  uint64_t drop_total = 0;
  std::string reason;
  KEMOR_FIELDS(io("apply_included", s.apply_included); io("drop_included", s.drop_included);
               io("apply_total", s.apply_total); io("drop_total", s.drop_total); io.opt("reason", s.reason);)
};
KEMOR_RECORD(TruncationInfo);

// Version 2 of the commit difference of an incremental update.
struct IncrementalCommitDiff {
  std::string version;
  CommitRange range;
  DirectedCommitSet commits;
  std::vector<FileStatus> files;
  std::optional<TruncationInfo> truncation;
  KEMOR_FIELDS(io("version", s.version); io("range", s.range); io("commits", s.commits); io.opt("files", s.files);
               io.opt("truncation", s.truncation);)

  const std::string& GetLatestCommitID() const { return range.to_commit_id; }
  const std::string& GetPreviousCommitID() const { return range.from_commit_id; }
  const std::string& GetMergeBase() const { return range.merge_base_commit_id; }
  bool IsDivergence() const { return range.behind > 0; }
  bool IsRewind() const { return range.behind > 0 && range.ahead == 0; }
  bool IsFastForward() const { return range.behind == 0 && range.ahead > 0; }
  uint64_t TotalCommits() const { return range.ahead + range.behind; }
  bool HasApplyCommits() const { return !commits.apply.empty(); }
  bool HasDropCommits() const { return !commits.drop.empty(); }
  bool IsTruncated() const { return truncation.has_value(); }
  // Applied then dropped commits ("[DROP] " before a dropped commit's message) in the older form.
  CommitDiffInfo ToLegacyCommitDiffInfo() const;
};
KEMOR_RECORD(IncrementalCommitDiff);

struct RelatedCommit {
  std::string commit_message;
  std::string commit_hash;
  std::vector<std::string> file_changes;
  std::string change_summary;
  KEMOR_FIELDS(io("commit_message", s.commit_message); io("commit_hash", s.commit_hash);
               io("file_changes", s.file_changes); io("change_summary", s.change_summary);)
  const std::string& GetCommitHash() const { return commit_hash; }
  const std::string& GetCommitMessage() const { return commit_message; }
  const std::vector<std::string>& GetFileChanges() const { return file_changes; }
  const std::string& GetChangeSummary() const { return change_summary; }
};
KEMOR_RECORD(RelatedCommit);

// ---- incremental layer analysis ------------------------------------------------------------------

struct AffectedCatalogInfo {
  std::string catalog_id;
  std::string catalog_name;
  std::string action;
  std::string reason;
  std::string impact_severity;
  std::vector<RelatedCommit> related_commits;
  bool content_update_needed = false;
  bool has_sub_catalogs_affected = false;
  KEMOR_FIELDS(io("catalog_id", s.catalog_id); io("catalog_name", s.catalog_name); io("action", s.action);
               io("reason", s.reason); io("impact_severity", s.impact_severity);
               io("related_commits", s.related_commits); io("content_update_needed", s.content_update_needed);
               io("has_sub_catalogs_affected", s.has_sub_catalogs_affected);)
};
KEMOR_RECORD(AffectedCatalogInfo);

struct NewCatalogInfo {
  std::string title;
  std::string name;
  std::string reason;
  std::vector<std::string> dependent_file;
  std::string prompt;
  std::vector<RelatedCommit> related_commits;
  std::string suggested_parent_id;
  KEMOR_FIELDS(io("title", s.title); io("name", s.name); io("reason", s.reason);
               io("dependent_file", s.dependent_file); io("prompt", s.prompt);
               io("related_commits", s.related_commits); io("suggested_parent_id", s.suggested_parent_id);)
};
KEMOR_RECORD(NewCatalogInfo);

struct DeleteCatalogInfo {
  std::string catalog_id;
  std::string reason;
  std::vector<RelatedCommit> related_commits;
  KEMOR_FIELDS(io("catalog_id", s.catalog_id); io("reason", s.reason); io("related_commits", s.related_commits);)
};
KEMOR_RECORD(DeleteCatalogInfo);

struct DeeperAnalysisInfo {
  std::string parent_catalog_id;
  std::string reason;
  std::string analysis_guidance;
  int64_t estimated_sub_catalog_count = 0;
  KEMOR_FIELDS(io("parent_catalog_id", s.parent_catalog_id); io("reason", s.reason);
               io("analysis_guidance", s.analysis_guidance);
               io("estimated_sub_catalog_count", s.estimated_sub_catalog_count);)
};
KEMOR_RECORD(DeeperAnalysisInfo);

struct LayerAnalysisResult {
  int64_t layer_level = 0;
  std::string analysis_summary;
  std::vector<AffectedCatalogInfo> affected_catalogs;
  std::vector<NewCatalogInfo> new_catalogs;
  std::vector<DeleteCatalogInfo> delete_catalogs;
  std::vector<DeeperAnalysisInfo> need_deeper_analysis;
  bool analysis_complete_for_layer = false;
  bool has_data = false;
  std::vector<std::string> affected_parent_ids;
  bool has_error = false;
  KEMOR_FIELDS(io("layer_level", s.layer_level); io("analysis_summary", s.analysis_summary);
               io("affected_catalogs", s.affected_catalogs); io("new_catalogs", s.new_catalogs);
               io("delete_catalogs", s.delete_catalogs); io("need_deeper_analysis", s.need_deeper_analysis);
               io("analysis_complete_for_layer", s.analysis_complete_for_layer); io("has_data", s.has_data);
               io("affected_parent_ids", s.affected_parent_ids); io("has_error", s.has_error);)
};
KEMOR_RECORD(LayerAnalysisResult);

// ---- generation statistics -----------------------------------------------------------------------

struct LlmCallStat {
  std::string RequestId;
  Time StartCall;
  Time EndCall;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedTokens = 0;
  std::string Response;
  int64_t Rt = 0;
  KEMOR_FIELDS(io("RequestId", s.RequestId); io("StartCall", s.StartCall); io("EndCall", s.EndCall);
               io("InputTokens", s.InputTokens); io("OutputTokens", s.OutputTokens);
               io("CachedTokens", s.CachedTokens); io("Response", s.Response); io("Rt", s.Rt);)
};
KEMOR_RECORD(LlmCallStat);

struct ToolCallStat {
  std::string RequestId;
  std::string ToolName;
  std::string Args;
  std::string Response;
  int64_t Rt = 0;
  Time StartCall;
  Time EndCall;
  KEMOR_FIELDS(io("RequestId", s.RequestId); io("ToolName", s.ToolName); io("Args", s.Args);
               io("Response", s.Response); io("Rt", s.Rt); io("StartCall", s.StartCall); io("EndCall", s.EndCall);)
};
KEMOR_RECORD(ToolCallStat);

struct WikiGenerateGraphStat {
  Time StartCall;
  Time EndCall;
  std::string Name;
  std::vector<LlmCallStat> LlmCalls;
  std::vector<ToolCallStat> ToolCalls;
  int64_t TotalInputTokens = 0;
  int64_t TotalOutputTokens = 0;
  int64_t TotalCachedTokens = 0;
  KEMOR_FIELDS(io("StartCall", s.StartCall); io("EndCall", s.EndCall); io("Name", s.Name);
               io("LlmCalls", s.LlmCalls); io("ToolCalls", s.ToolCalls); io("TotalInputTokens", s.TotalInputTokens);
               io("TotalOutputTokens", s.TotalOutputTokens); io("TotalCachedTokens", s.TotalCachedTokens);)
  // Sets the three token totals to the sums over the LLM calls.
  void CalcTotalTokens();
};
KEMOR_RECORD(WikiGenerateGraphStat);

struct StageStat {
  std::string StageName;
  int64_t Count = 0;
  int64_t ToolCallCount = 0;
  int64_t LlmCallCount = 0;
  int64_t TotalInputTokens = 0;
  int64_t TotalOutputTokens = 0;
  int64_t DurationMs = 0;
  KEMOR_FIELDS(io("StageName", s.StageName); io("Count", s.Count); io("ToolCallCount", s.ToolCallCount);
               io("LlmCallCount", s.LlmCallCount); io("TotalInputTokens", s.TotalInputTokens);
               io("TotalOutputTokens", s.TotalOutputTokens); io("DurationMs", s.DurationMs);)
};
KEMOR_RECORD(StageStat);

// The statistics of one generation run.
struct DizuVeduAgentStats {
  std::string RequestId;
  std::string ProjectPath;
  std::string WorkspacePath;
  std::shared_ptr<std::mutex> UpdateLock;  // not encoded; guards GraphStats while the run's tasks add to it
  std::map<std::string, WikiGenerateGraphStat> GraphStats;
  Time StartCall;
  Time EndCall;
  int64_t TotalRt = 0;
  int64_t TotalInputTokens = 0;
  int64_t TotalOutputTokens = 0;
  int64_t TotalCachedTokens = 0;
  int64_t TotalToolCalls = 0;
  int64_t TotalLlmCalls = 0;
  std::map<std::string, int64_t> TotalToolCallMap;
  std::map<std::string, StageStat> StageStatMap;
  KEMOR_FIELDS(io("RequestId", s.RequestId); io("ProjectPath", s.ProjectPath); io("WorkspacePath", s.WorkspacePath);
               io("GraphStats", s.GraphStats); io("StartCall", s.StartCall); io("EndCall", s.EndCall);
               io("TotalRt", s.TotalRt); io("TotalInputTokens", s.TotalInputTokens);
               io("TotalOutputTokens", s.TotalOutputTokens); io("TotalCachedTokens", s.TotalCachedTokens);
               io("TotalToolCalls", s.TotalToolCalls); io("TotalLlmCalls", s.TotalLlmCalls);
               io("TotalToolCallMap", s.TotalToolCallMap); io("StageStatMap", s.StageStatMap);)

  // Stores a graph's statistics under UpdateLock (safe from concurrent tasks).
  void AddGraphStat(const std::string& name, WikiGenerateGraphStat stat);
  // Totals, run time, per-stage sums and tool-call counts; called once the run has ended.
  void CalStatSummary();
  // Writes the summary into a telemetry event's data.
  void Export(std::map<std::string, std::string>& eventData) const;
};
KEMOR_RECORD(DizuVeduAgentStats);

DizuVeduAgentStats NewDizuVeduAgentStats(std::string requestId, std::string projectPath, std::string workspacePath);

// ---- wiki service error codes and block reasons --------------------------------------------------

// The code begins with "wiki.".
bool IsStructuredWikiErrorCode(std::string_view code);
// "wiki.pre.indexing", "wiki.system.error" or "wiki.queue.timeout".
bool IsClientVisibleWikiErrorCode(std::string_view code);
// Not empty, and either not structured or client-visible.
bool ShouldExposeWikiServerErrorCode(std::string_view code);
// The telemetry reason of a refused generation's present status; "" for an unknown status.
std::string GetBlockReasonFromStatus(std::string_view wikiPresentStatus);

// ---- constants -----------------------------------------------------------------------------------

inline constexpr int64_t DefaultWikiCommitMaxCount = 50;
inline constexpr int64_t DefaultWikiCommitMaxFileChanges = 5;
inline constexpr int64_t DefaultWikiFileLimitCount = 10000;
inline constexpr int64_t DefaultWikiQueueTimeoutSeconds = 1800;
inline constexpr int64_t DefaultWikiNonGitMigrationMaxFilesForFullRegen = 1000;
inline constexpr int64_t DefaultWikiAutoUpdateIntervalSeconds = 1800;
inline constexpr int64_t DefaultWikiAutoUpdateDiffFilesThreshold = 1000;
inline constexpr int64_t DefaultWikiAutoUpdateDiffCommitsThreshold = 100;
inline constexpr int64_t DefaultWikiRecoveryAutofixStaleThresholdSeconds = 86400;
inline constexpr int64_t DefaultWikiGuidePushIntervalSeconds = 2592000;
inline constexpr int64_t DefaultWikiGitDiffMaxTokens = 10000;
inline constexpr int64_t DefaultWikiCommitMessageAnalysisToolCount = 12;
inline constexpr int64_t DefaultWikiLlmCallTimeoutSeconds = 720;

void to_json(Json& j, const WikiNotifyStatusParams& v);
void from_json(const Json& j, WikiNotifyStatusParams& v);

}  // namespace kemor::definition
