#include "definition/wiki_records.h"

#include <algorithm>
#include <cctype>

#include "util/record_io.h"

namespace kemor::definition {

namespace {
constexpr std::string_view kWikiSeparator = "#wiki#";
}  // namespace

// ---- wiki keys -----------------------------------------------------------------------------------

std::string GetWikiWorkspacePath(std::string_view workspacePath, std::string_view branch, std::string_view language) {
  std::string out(workspacePath);
  out += kWikiSeparator;
  out += branch;
  out += kWikiSeparator;
  out += language;
  return out;
}

std::string GetWikiLikeWorkspacePath(std::string_view workspacePath) {
  std::string out(workspacePath);
  out += kWikiSeparator;
  out += "%";
  return out;
}

std::tuple<std::string, std::string, std::string> ParseWikiWorkspacePath(std::string_view wikiWorkspacePath) {
  std::string parts[3];
  size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    size_t at = wikiWorkspacePath.find(kWikiSeparator, from);
    parts[i] = std::string(wikiWorkspacePath.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + kWikiSeparator.size();
  }
  return {parts[0], parts[1], parts[2]};
}

// ---- status --------------------------------------------------------------------------------------

void to_json(Json& j, const WikiNotifyStatusParams& v) {
  Json base;
  to_json(base, static_cast<const BaseResult&>(v));
  j = Json::object();
  j["version"] = v.version;
  for (auto& [k, val] : base.items()) j[k] = val;
}

void from_json(const Json& j, WikiNotifyStatusParams& v) {
  from_json(j, static_cast<BaseResult&>(v));
  util::record::Reader r{j};
  r("version", v.version);
}

// ---- catalogue tree ------------------------------------------------------------------------------

int AgentWikiCatalogTreeNode::Depth() const {
  int depth = 0;
  for (const AgentWikiCatalogTreeNode* p = Parent; p != nullptr; p = p->Parent) ++depth;
  return depth;
}

std::unique_ptr<AgentWikiCatalogTree> NewAgentWikiCatalogTree(const std::vector<AgentWikiCatalog>& rows) {
  auto tree = std::make_unique<AgentWikiCatalogTree>();
  auto& nodes = tree->nodes_;
  std::map<std::string, AgentWikiCatalogTree::NodePtr> byCatalogID;
  std::vector<AgentWikiCatalogTree::NodePtr> order;  // each row's node, in row order

  for (const auto& row : rows) {
    auto unused = [&](const std::string& id) { return !id.empty() && nodes.find(id) == nodes.end(); };
    std::string nodeID;
    if (unused(row.description)) {
      nodeID = row.description;
    } else if (unused(row.name)) {
      nodeID = row.name;
    } else if (!row.description.empty() && !row.name.empty() && unused(row.description + "#" + row.name)) {
      nodeID = row.description + "#" + row.name;
    } else {
      nodeID = row.id;
    }
    auto node = std::make_shared<AgentWikiCatalogTreeNode>();
    node->ID = nodeID;
    node->Catalog = row;
    nodes[nodeID] = node;
    tree->catalogIDToNodeID_[row.id] = nodeID;
    byCatalogID[row.id] = node;
    order.push_back(node);
  }

  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.parent_id.empty()) continue;
    auto parent = byCatalogID.find(row.parent_id);
    if (parent == byCatalogID.end()) continue;
    auto& node = order[i];
    // A link that would close a loop (a row that is its own ancestor) is left out; the row stays top-level.
    bool loops = false;
    for (const AgentWikiCatalogTreeNode* p = parent->second.get(); p != nullptr && !loops; p = p->Parent) {
      loops = p == node.get();
    }
    if (loops) continue;
    parent->second->Children[node->ID] = node;
    node->Parent = parent->second.get();
  }

  tree->root_ = std::make_shared<AgentWikiCatalogTreeNode>();
  for (auto& node : order) {
    if (node->Parent != nullptr) continue;
    tree->root_->Children[node->ID] = node;
    node->Parent = tree->root_.get();
  }
  return tree;
}

const AgentWikiCatalogTreeNode* AgentWikiCatalogTree::GetNode(const std::string& nodeID) const {
  auto it = nodes_.find(nodeID);
  return it == nodes_.end() ? nullptr : it->second.get();
}

std::string AgentWikiCatalogTree::ConvertCatalogIDToNodeID(const std::string& catalogID) const {
  auto it = catalogIDToNodeID_.find(catalogID);
  return it == catalogIDToNodeID_.end() ? catalogID : it->second;
}

std::pair<std::string, bool> AgentWikiCatalogTree::ResolveCatalogIDByNodeID(const std::string& nodeID) const {
  const AgentWikiCatalogTreeNode* node = GetNode(nodeID);
  if (node == nullptr || !node->Catalog || node->Catalog->id.empty()) return {"", false};
  return {node->Catalog->id, true};
}

namespace {

void ExportNode(const AgentWikiCatalogTreeNode& node, const std::string& prefix, std::string& out) {
  std::vector<const AgentWikiCatalogTreeNode*> children;
  for (const auto& [id, child] : node.Children) children.push_back(child.get());
  std::stable_sort(children.begin(), children.end(), [](const auto* a, const auto* b) {
    int64_t oa = a->Catalog ? a->Catalog->order : 0;
    int64_t ob = b->Catalog ? b->Catalog->order : 0;
    return oa < ob;
  });
  for (size_t i = 0; i < children.size(); ++i) {
    const auto* child = children[i];
    bool last = i + 1 == children.size();
    out += prefix;
    out += last ? "└── " : "├── ";
    out += child->Catalog ? child->Catalog->name : std::string();
    out += " (ID: " + child->ID + ")\n";
    ExportNode(*child, prefix + (last ? "    " : "│   "), out);
  }
}

}  // namespace

std::string AgentWikiCatalogTree::ExportTree() const {
  std::string out;
  if (root_) ExportNode(*root_, "", out);
  return out;
}

// ---- catalogues and commit differences -----------------------------------------------------------

bool DocumentationSection::IsHasChildren() const {
  if (has_children.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(has_children[i])) != "yes"[i]) return false;
  }
  return true;
}

std::string CommitDiffInfo::GetLatestCommitID() const {
  if (!to_commit_id.empty()) return to_commit_id;
  if (!commits.empty()) return commits[0].hash;
  return "";
}

namespace {

std::string LegacyStatus(const std::string& status) {
  if (status == "added") return "Added";
  if (status == "deleted") return "Deleted";
  if (status == "renamed") return "Renamed";
  if (status == "modified") return "Modified";
  return status;
}

CommitInfo LegacyCommit(const DirectedCommit& c, bool dropped) {
  CommitInfo out;
  out.hash = c.hash;
  out.message = dropped ? "[DROP] " + c.message : c.message;
  out.author = c.author;
  out.date = c.date;
  out.parent_hashes = c.parents;
  for (const auto& f : c.file_changes) {
    FileChange fc;
    fc.status = LegacyStatus(f.status);
    fc.path = f.path;
    fc.old_path = f.old_path;
    out.file_changes.push_back(std::move(fc));
  }
  return out;
}

}  // namespace

CommitDiffInfo IncrementalCommitDiff::ToLegacyCommitDiffInfo() const {
  CommitDiffInfo out;
  for (const auto& c : commits.apply) out.commits.push_back(LegacyCommit(c, false));
  for (const auto& c : commits.drop) out.commits.push_back(LegacyCommit(c, true));
  out.total_commits = static_cast<int64_t>(out.commits.size());
  out.from_commit_id = range.from_commit_id;
  out.to_commit_id = range.to_commit_id;
  out.is_simplified = IsTruncated();
  out.found_last_commit = true;
  return out;
}

// ---- generation statistics -----------------------------------------------------------------------

void WikiGenerateGraphStat::CalcTotalTokens() {
  TotalInputTokens = TotalOutputTokens = TotalCachedTokens = 0;
  for (const auto& c : LlmCalls) {
    TotalInputTokens += c.InputTokens;
    TotalOutputTokens += c.OutputTokens;
    TotalCachedTokens += c.CachedTokens;
  }
}

DizuVeduAgentStats NewDizuVeduAgentStats(std::string requestId, std::string projectPath, std::string workspacePath) {
  DizuVeduAgentStats s;
  s.RequestId = std::move(requestId);
  s.ProjectPath = std::move(projectPath);
  s.WorkspacePath = std::move(workspacePath);
  s.UpdateLock = std::make_shared<std::mutex>();
  s.StartCall = Time::Now();
  return s;
}

void DizuVeduAgentStats::AddGraphStat(const std::string& name, WikiGenerateGraphStat stat) {
  if (!UpdateLock) {
    GraphStats[name] = std::move(stat);
    return;
  }
  std::lock_guard lock(*UpdateLock);
  GraphStats[name] = std::move(stat);
}

namespace {

// Stage names, most specific first: a name is matched against these prefixes in order.
constexpr std::string_view kStages[] = {
    "GenerateCataloguePlan", "GenerateCatalogue", "GenerateCommitDiff", "OverviewGenerate",
    "ReadmeGenerate",        "LayerAnalysis",     "GenerateWiki",       "UpdateWikiWithCode",
    "UpdateWiki",            "CatalogIncrementAnalysis", "CommitMessageAnalysis", "FixMermaid",
};

std::string_view StageOf(std::string_view graphName) {
  for (auto stage : kStages) {
    if (graphName.substr(0, stage.size()) == stage) return stage;
  }
  return {};
}

// The last element of a path, as filepath.Base gives it.
std::string BaseName(std::string path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void DizuVeduAgentStats::CalStatSummary() {
  TotalInputTokens = TotalOutputTokens = TotalCachedTokens = 0;
  TotalToolCalls = TotalLlmCalls = 0;
  TotalRt = EndCall.SubMillis(StartCall);
  StageStatMap.clear();
  TotalToolCallMap.clear();
  for (const auto& [name, g] : GraphStats) {
    TotalInputTokens += g.TotalInputTokens;
    TotalOutputTokens += g.TotalOutputTokens;
    TotalCachedTokens += g.TotalCachedTokens;
    TotalToolCalls += static_cast<int64_t>(g.ToolCalls.size());
    TotalLlmCalls += static_cast<int64_t>(g.LlmCalls.size());
    for (const auto& t : g.ToolCalls) ++TotalToolCallMap[t.ToolName];

    std::string_view stage = StageOf(g.Name);
    if (stage.empty()) continue;
    auto [it, created] = StageStatMap.try_emplace(std::string(stage));
    StageStat& st = it->second;
    st.StageName = std::string(stage);
    st.Count += 1;
    st.ToolCallCount += static_cast<int64_t>(g.ToolCalls.size());
    st.LlmCallCount += static_cast<int64_t>(g.LlmCalls.size());
    st.TotalInputTokens += g.TotalInputTokens;
    st.TotalOutputTokens += g.TotalOutputTokens;
    st.DurationMs += g.EndCall.SubMillis(g.StartCall);
  }
}

void DizuVeduAgentStats::Export(std::map<std::string, std::string>& eventData) const {
  eventData["workspace_path"] = WorkspacePath;
  eventData["project_path"] = ProjectPath;
  eventData["project_name"] = BaseName(ProjectPath);
  eventData["total_time_ms"] = std::to_string(TotalRt);
  eventData["total_input_tokens"] = std::to_string(TotalInputTokens);
  eventData["total_output_tokens"] = std::to_string(TotalOutputTokens);
  eventData["total_cached_tokens"] = std::to_string(TotalCachedTokens);
  eventData["total_llm_calls"] = std::to_string(TotalLlmCalls);
  eventData["total_tool_calls"] = std::to_string(TotalToolCalls);
  Json toolCalls = Json::object();
  for (const auto& [name, n] : TotalToolCallMap) toolCalls[name] = n;
  eventData["total_tool_call_map"] = toolCalls.dump();
  if (StageStatMap.empty()) {
    eventData["stage_stats"] = "";
  } else {
    Json stages = Json::object();
    for (const auto& [name, st] : StageStatMap) stages[name] = st;
    eventData["stage_stats"] = stages.dump();
  }
}

// ---- wiki service error codes ----------------------------------------------------------------------

bool IsStructuredWikiErrorCode(std::string_view code) { return code.substr(0, 5) == "wiki."; }

bool IsClientVisibleWikiErrorCode(std::string_view code) {
  return code == "wiki.pre.indexing" || code == "wiki.system.error" || code == "wiki.queue.timeout";
}

bool ShouldExposeWikiServerErrorCode(std::string_view code) {
  return !code.empty() && (!IsStructuredWikiErrorCode(code) || IsClientVisibleWikiErrorCode(code));
}

std::string GetBlockReasonFromStatus(std::string_view status) {
  if (status == "NO_FILE_FAILED") return "no_file";
  if (status == "INITIALIZING_FAILED") return "initializing_failed";
  if (status == "TOO_MANY_FILES_FAILED") return "too_many_files";
  if (status == "NO_COMMIT_HISTORY_FAILED") return "no_commit_history";
  if (status == "NOT_SOURCE_CONTROL_FAILED") return "not_source_control";
  return "";
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(WikiBusinessInfo)
KEMOR_RECORD_JSON(CreateDizuveduRequest)
KEMOR_RECORD_JSON(WikiBaseParams)
KEMOR_RECORD_JSON(WikiGenerateParams)
KEMOR_RECORD_JSON(WikiIndexParams)
KEMOR_RECORD_JSON(WikiSynchronizeParams)
KEMOR_RECORD_JSON(WikiContentGetParams)
KEMOR_RECORD_JSON(WikiContentRegenerateParams)
KEMOR_RECORD_JSON(FixMermaidParams)
KEMOR_RECORD_JSON(WikiStatusDetails)
KEMOR_RECORD_JSON(WikiStatusResultBody)
KEMOR_RECORD_JSON(WikiExtendInfo)
KEMOR_RECORD_JSON(AgentWikiRepo)
KEMOR_RECORD_JSON(AgentWikiCatalog)
KEMOR_RECORD_JSON(AgentWikiItem)
KEMOR_RECORD_JSON(AgentWikiEvent)
KEMOR_RECORD_JSON(AgentWikiOverview)
KEMOR_RECORD_JSON(AgentWikiReadme)
KEMOR_RECORD_JSON(SimpleWikiCatalog)
KEMOR_RECORD_JSON(Catalog)
KEMOR_RECORD_JSON(CatalogueResult)
KEMOR_RECORD_JSON(DocumentCatalog)
KEMOR_RECORD_JSON(DocumentationSection)
KEMOR_RECORD_JSON(DocumentationStructure)
KEMOR_RECORD_JSON(RepositoryInfo)
KEMOR_RECORD_JSON(FileChange)
KEMOR_RECORD_JSON(CommitInfo)
KEMOR_RECORD_JSON(CommitDiffInfo)
KEMOR_RECORD_JSON(FileStatus)
KEMOR_RECORD_JSON(CommitRange)
KEMOR_RECORD_JSON(DirectedCommit)
KEMOR_RECORD_JSON(DirectedCommitSet)
KEMOR_RECORD_JSON(TruncationInfo)
KEMOR_RECORD_JSON(IncrementalCommitDiff)
KEMOR_RECORD_JSON(RelatedCommit)
KEMOR_RECORD_JSON(AffectedCatalogInfo)
KEMOR_RECORD_JSON(NewCatalogInfo)
KEMOR_RECORD_JSON(DeleteCatalogInfo)
KEMOR_RECORD_JSON(DeeperAnalysisInfo)
KEMOR_RECORD_JSON(LayerAnalysisResult)
KEMOR_RECORD_JSON(LlmCallStat)
KEMOR_RECORD_JSON(ToolCallStat)
KEMOR_RECORD_JSON(WikiGenerateGraphStat)
KEMOR_RECORD_JSON(StageStat)
KEMOR_RECORD_JSON(DizuVeduAgentStats)

}  // namespace kemor::definition
