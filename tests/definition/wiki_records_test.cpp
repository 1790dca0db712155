#include "definition/wiki_records.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "golden.h"

namespace kemor::definition {
namespace {

using testing::CheckGolden;
using testing::Golden;
using testing::Reencode;

TEST(RecordTime, FormatAndParse) {
  const struct {
    std::string text;       // parsed
    std::string formatted;  // written back ("" = same as text)
    int64_t unix;
  } cases[] = {
      {"0001-01-01T00:00:00Z", "", -62135596800},
      {"1970-01-01T00:00:00Z", "", 0},
      {"2024-02-29T23:59:59.5Z", "", 1709251199},
      {"2024-02-29T23:59:59.123456789Z", "", 1709251199},
      {"2024-03-01T01:00:00+01:00", "2024-03-01T00:00:00Z", 1709251200},
      {"2024-02-29T19:30:00-04:30", "2024-03-01T00:00:00Z", 1709251200},
      {"2024-03-01t00:00:00.100z", "2024-03-01T00:00:00.1Z", 1709251200},
      {"1969-12-31T23:59:59.999Z", "", -1},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->UnixSeconds(), c.unix) << c.text;
    EXPECT_EQ(t->Format(), c.formatted.empty() ? c.text : c.formatted) << c.text;
    EXPECT_EQ(Time::Parse(t->Format()).value(), *t) << c.text;
  }
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Json(Time()).dump(), R"("0001-01-01T00:00:00Z")");

  for (const char* bad : {"", "2024-02-30T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T24:00:00Z",
                          "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00Zjunk"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
  EXPECT_THROW(Json("not a time").get<Time>(), Json::exception);
  EXPECT_THROW(Json(5).get<Time>(), Json::exception);
}

TEST(RecordTime, SubMillisTruncatesTowardZero) {
  const struct {
    int64_t aSec;
    int32_t aNs;
    int64_t bSec;
    int32_t bNs;
    int64_t ms;
  } cases[] = {
      {10, 0, 9, 999999, 999},
      {10, 500000000, 10, 0, 500},
      {9, 999999, 10, 0, -999},
      {10, 0, 10, 0, 0},
      {100, 1000000, 0, 0, 100001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Time::FromUnix(c.aSec, c.aNs).SubMillis(Time::FromUnix(c.bSec, c.bNs)), c.ms) << c.aSec << " " << c.bSec;
  }
  // The zero time is far in the past, without overflow.
  EXPECT_EQ(Time::FromUnix(0, 0).SubMillis(Time()), 62135596800000);
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(Time::FromTimePoint(now).ToTimePoint(), now);
}

TEST(WikiRecords, GoldenTexts) {
  const Golden cases[] = {
      {"CreateDizuveduRequest", Reencode<CreateDizuveduRequest>,
       R"({"project_path":"/p","workspace_path":"/p#wiki#main#wiki#en","branch":"main","language":"en","session_id":"s",)"
       R"("request_id":"r","preferred_language":"en","line_up_id":"l","line_up_type":"t","line_up_token":"k",)"
       R"("current_workspace_count":2,"line_up_wait_time":30,"line_up_start_time":1700000000,"trigger_source":"manual",)"
       R"("business_info":{"instance_id":"i","generation_type":"full"},"allow_non_git_incremental":true,)"
       R"("similar_import_duration_ms":12,"similar_import_similarity":"0.9","similar_import_codebase_id":"cb",)"
       R"("similar_import_download_ms":7,"is_regenerate":true})",
       R"({"project_path":"","workspace_path":"","branch":"","language":"","session_id":"","request_id":"",)"
       R"("preferred_language":"","line_up_id":"","line_up_type":"","line_up_token":"","current_workspace_count":0,)"
       R"("line_up_wait_time":0,"line_up_start_time":0})"},
      {"WikiGenerateParams", Reencode<WikiGenerateParams>,
       R"({"branch":"b","language":"zh","project_path":"/p","isUpdate":true,"is_regenerate":true})",
       R"({"branch":"","language":"","project_path":"","isUpdate":false})"},
      {"WikiSynchronizeParams", Reencode<WikiSynchronizeParams>,
       R"({"branch":"b","language":"zh","project_path":"/p","isUpdate":false,"direction":"pull"})",
       R"({"branch":"","language":"","project_path":"","isUpdate":false})"},
      {"WikiIndexParams", Reencode<WikiIndexParams>, R"({"workspacePath":"/w"})", R"({"workspacePath":""})"},
      {"WikiContentGetParams", Reencode<WikiContentGetParams>, R"({"catalog_id":"c"})", R"({"catalog_id":""})"},
      {"FixMermaidParams", Reencode<FixMermaidParams>,
       R"({"request_id":"r","wiki_id":"w","mermaid_id":"m","workspace_path":"/w","branch":"b","preferred_language":"en",)"
       R"("original_content":"graph TD","error_message":"bad"})",
       ""},
      {"WikiStatusResult", Reencode<WikiStatusResult>,
       R"({"requestId":"r","errorCode":"","errorMessage":"","Result":{"language":"en"}})",
       R"({"requestId":"","errorCode":"","errorMessage":"","Result":null})"},
      {"FixMermaidResult", Reencode<FixMermaidResult>,
       R"({"requestId":"r","errorCode":"E","errorMessage":"m","extraInfo":{"a":1},"Result":"fixed"})", ""},
      {"WikiNotifyStatusParams", Reencode<WikiNotifyStatusParams>,
       R"({"version":3,"requestId":"r","errorCode":"","errorMessage":"","Result":{"language":"en"}})",
       R"({"version":0,"requestId":"","errorCode":"","errorMessage":"","Result":null})"},
      {"WikiStatusResultBody", Reencode<WikiStatusResultBody>,
       R"({"language":"en","wiki_present_status":"COMPLETED","status_details":{"generation_type":"full",)"
       R"("total_catalogs":10,"completed_catalogs":8,"failed_catalogs":1,"processing_catalogs":1,"pending_catalogs":0,)"
       R"("max_workspace_count":5,"max_file_count":10000,"current_workspace_count":2,"line_up_wait_time":3,)"
       R"("current_commit":"c2","last_commit":"c1","commit_diff_lines":40,"commit_diff_files":3,)"
       R"("server_error_code":"wiki.queue.timeout","last_update_time":1700000000000}})",
       ""},
      {"WikiExtendInfo", Reencode<WikiExtendInfo>,
       R"({"language":"en","active":true,"branch":"main","shareStatus":"shared","server_error_code":"x","zarn_version":"1.2"})",
       R"({"language":"","active":false,"branch":"","shareStatus":"","server_error_code":"","zarn_version":""})"},
      {"AgentWikiRepo", Reencode<AgentWikiRepo>,
       R"({"id":"r1","workspace_path":"/p#wiki#main#wiki#en","name":"p","progress_status":"done",)"
       R"("wiki_present_status":"COMPLETED","optimized_catalog":"o","current_document_structure":"d",)"
       R"("catalogue_think_content":"t","recovery_checkpoint":"c","last_commit_id":"h",)"
       R"("last_commit_update":"2024-05-01T10:00:00Z","gmt_create":"2024-05-01T09:00:00.25Z",)"
       R"("gmt_modified":"2024-05-01T11:00:00Z","extend_info":"{}"})",
       R"({"last_commit_update":"0001-01-01T00:00:00Z","gmt_create":"0001-01-01T00:00:00Z",)"
       R"("gmt_modified":"0001-01-01T00:00:00Z","extend_info":""})"},
      {"AgentWikiCatalog", Reencode<AgentWikiCatalog>,
       R"({"id":"c1","repo_id":"r1","name":"Intro","description":"intro","prompt":"p","parent_id":"c0","order":2,)"
       R"("progress_status":"done","dependent_files":"a.go","keywords":"k","workspace_path":"/w",)"
       R"("gmt_create":"2024-05-01T09:00:00Z","gmt_modified":"2024-05-01T09:00:00Z","raw_data":"{}","layer_level":1})",
       R"({"gmt_create":"0001-01-01T00:00:00Z","gmt_modified":"0001-01-01T00:00:00Z"})"},
      {"AgentWikiItem", Reencode<AgentWikiItem>,
       R"({"catalog_id":"c1","content":"# T","title":"T","description":"d","extend":"e","progress_status":"done",)"
       R"("repo_id":"r1","workspace_path":"/w","id":"i1","gmt_create":"2024-05-01T09:00:00Z",)"
       R"("gmt_modified":"2024-05-01T09:00:00Z"})",
       R"({"gmt_create":"0001-01-01T00:00:00Z","gmt_modified":"0001-01-01T00:00:00Z"})"},
      {"AgentWikiEvent", Reencode<AgentWikiEvent>,
       R"({"id":"e","repo_id":"r","workspace_path":"/w","project_path":"/p","event_type":"t","event_data":"{}",)"
       R"("gmt_create":"2024-05-01T09:00:00Z","gmt_modified":"2024-05-01T09:00:00Z"})",
       ""},
      {"AgentWikiReadme", Reencode<AgentWikiReadme>,
       R"({"content":"c","gmt_create":"2024-05-01T09:00:00Z","gmt_modified":"2024-05-01T09:00:00Z","id":"i",)"
       R"("repo_id":"r","workspace_path":"/w"})",
       R"({"gmt_create":"0001-01-01T00:00:00Z","gmt_modified":"0001-01-01T00:00:00Z"})"},
      {"SimpleWikiCatalog", Reencode<SimpleWikiCatalog>,
       R"({"catalog_id":"c","wiki_id":"w","name":"n","parent_catalog_id":"","children_catalogs":[{"catalog_id":"d",)"
       R"("wiki_id":"w","name":"m","parent_catalog_id":"c","children_catalogs":null,"status":"done","order":1}],)"
       R"("status":"done","order":0})",
       ""},
      {"Catalog", Reencode<Catalog>,
       R"({"id":"1","name":"a","status":"s","subCatalog":[{"id":"2","name":"b","status":"s","subCatalog":null}]})",
       R"({"id":"","name":"","status":"","subCatalog":null})"},
      {"CatalogueResult", Reencode<CatalogueResult>,
       R"({"repository_name":"r","raw_json":"{}","catalogue_structure":{"items":[]},"flattened_sections":[1],)"
       R"("document_catalogs":null,"total_sections":1,"total_document_catalogs":0})",
       ""},
      {"DocumentCatalog", Reencode<DocumentCatalog>,
       R"({"id":"i","warehouse_id":"w","document_id":"d","description":"x","name":"n","url":"u",)"
       R"("dependent_file":["a.go"],"parent_id":"p","prompt":"pr","order":1,"level":2,"full_path":"a/b",)"
       R"("change_reason":"c"})",
       R"({"id":"","warehouse_id":"","document_id":"","description":"","name":"","url":"","dependent_file":null,)"
       R"("parent_id":null,"prompt":"","order":0,"level":0,"full_path":"","change_reason":""})"},
      {"DocumentationStructure", Reencode<DocumentationStructure>,
       R"({"items":[{"title":"t","name":"n","dependent_file":null,"prompt":"p","has_children":"YES",)"
       R"("children":[{"title":"c","name":"c","dependent_file":["x"],"prompt":"","has_children":"no",)"
       R"("children_plan":""}],"children_plan":"plan"}]})",
       R"({"items":null})"},
      {"IncrementalCommitDiff", Reencode<IncrementalCommitDiff>,
       R"({"version":"2","range":{"from_commit_id":"a","to_commit_id":"b","merge_base_commit_id":"m","ahead":2,)"
       R"("behind":1,"exact":true},"commits":{"apply":[{"hash":"b","parents":["a"],"author":"x",)"
       R"("date":"2024-05-01T09:00:00Z","message":"add","direction":"apply","file_changes":[{"status":"added",)"
       R"("path":"n.go"}]}],"drop":[{"hash":"z","date":"0001-01-01T00:00:00Z","message":"fix","direction":"drop"}]},)"
       R"("files":[{"status":"renamed","path":"b.go","old_path":"a.go"}],"truncation":{"apply_included":1,)"
       R"("drop_included":1,"apply_total":5,"drop_total":1,"reason":"too many"}})",
       R"({"version":"","range":{"from_commit_id":"","to_commit_id":"","merge_base_commit_id":"","ahead":0,"behind":0,)"
       R"("exact":false},"commits":{"apply":null}})"},
      {"CommitDiffInfo", Reencode<CommitDiffInfo>,
       R"({"commits":[{"hash":"h","message":"m","author":"a","date":"2024-05-01T09:00:00Z","file_changes":[)"
       R"({"status":"Modified","path":"a.go","added_lines":3,"deleted_lines":1}],"parent_hashes":["p"]}],)"
       R"("total_commits":1,"workspace_path":"/w","from_commit_id":"p","to_commit_id":"h","is_simplified":false,)"
       R"("total_changed_lines":4,"found_last_commit":true})",
       ""},
      {"LayerAnalysisResult", Reencode<LayerAnalysisResult>,
       R"({"layer_level":1,"analysis_summary":"s","affected_catalogs":[{"catalog_id":"c","catalog_name":"n",)"
       R"("action":"update","reason":"r","impact_severity":"high","related_commits":[{"commit_message":"m",)"
       R"("commit_hash":"h","file_changes":["a.go"],"change_summary":"cs"}],"content_update_needed":true,)"
       R"("has_sub_catalogs_affected":false}],"new_catalogs":[{"title":"t","name":"n","reason":"r",)"
       R"("dependent_file":["b.go"],"prompt":"p","related_commits":null,"suggested_parent_id":"c"}],)"
       R"("delete_catalogs":[{"catalog_id":"d","reason":"gone","related_commits":null}],)"
       R"("need_deeper_analysis":[{"parent_catalog_id":"c","reason":"r","analysis_guidance":"g",)"
       R"("estimated_sub_catalog_count":3}],"analysis_complete_for_layer":true,"has_data":true,)"
       R"("affected_parent_ids":["c"],"has_error":false})",
       ""},
      {"StageStat", Reencode<StageStat>,
       R"({"StageName":"GenerateWiki","Count":2,"ToolCallCount":3,"LlmCallCount":4,"TotalInputTokens":5,)"
       R"("TotalOutputTokens":6,"DurationMs":7})",
       ""},
      {"WikiGenerateGraphStat", Reencode<WikiGenerateGraphStat>,
       R"({"StartCall":"2024-05-01T09:00:00Z","EndCall":"2024-05-01T09:00:01.5Z","Name":"GenerateWiki-1",)"
       R"("LlmCalls":[{"RequestId":"r","StartCall":"2024-05-01T09:00:00Z","EndCall":"2024-05-01T09:00:01Z",)"
       R"("InputTokens":10,"OutputTokens":5,"CachedTokens":2,"Response":"ok","Rt":1000}],"ToolCalls":[)"
       R"({"RequestId":"r","ToolName":"read_file","Args":"{}","Response":"x","Rt":3,)"
       R"("StartCall":"2024-05-01T09:00:00Z","EndCall":"2024-05-01T09:00:00.003Z"}],"TotalInputTokens":10,)"
       R"("TotalOutputTokens":5,"TotalCachedTokens":2})",
       ""},
  };
  for (const auto& c : cases) CheckGolden(c);
}

TEST(WikiRecords, ReadingIgnoresCaseAndResultCase) {
  auto r = Json::parse(R"({"PROJECT_PATH":"/p","Business_Info":{"INSTANCE_ID":"i"},"unknown":true})")
               .get<CreateDizuveduRequest>();
  EXPECT_EQ(r.project_path, "/p");
  ASSERT_TRUE(r.business_info.has_value());
  EXPECT_EQ(r.business_info->instance_id, "i");
  auto n = Json::parse(R"({"VERSION":2,"errorcode":"E1","Result":7})").get<WikiNotifyStatusParams>();
  EXPECT_EQ(n.version, 2);
  EXPECT_EQ(n.errorCode, "E1");
  EXPECT_EQ(n.Result, 7);
  EXPECT_FALSE(n.IsSuccess());
  // `Result` is matched by exact case only.
  EXPECT_TRUE(Json::parse(R"({"result":7})").get<WikiStatusResult>().Result.is_null());
  EXPECT_TRUE(Json::parse(R"({"errorCode":""})").get<WikiContentGetResult>().IsSuccess());
  EXPECT_TRUE(Json::parse(R"({})").get<WikiContentRegenerateResult>().IsSuccess());
  EXPECT_FALSE(Json::parse(R"({"errorCode":"x"})").get<FixMermaidResult>().IsSuccess());
  EXPECT_THROW(Json::parse(R"({"gmt_create":"yesterday"})").get<AgentWikiItem>(), Json::exception);
}

TEST(WikiRecords, WikiKeys) {
  EXPECT_EQ(GetWikiWorkspacePath("/src/app", "main", "en"), "/src/app#wiki#main#wiki#en");
  EXPECT_EQ(GetWikiLikeWorkspacePath("/src/app"), "/src/app#wiki#%");
  const struct {
    std::string in, path, branch, language;
  } cases[] = {
      {"/p#wiki#main#wiki#zh", "/p", "main", "zh"},
      {"/p#wiki#main", "/p", "main", ""},
      {"/p", "/p", "", ""},
      {"", "", "", ""},
      {"/p#wiki##wiki#en", "/p", "", "en"},
      {"/p#wiki#a#wiki#b#wiki#c", "/p", "a", "b"},
  };
  for (const auto& c : cases) {
    auto [path, branch, language] = ParseWikiWorkspacePath(c.in);
    EXPECT_EQ(path, c.path) << c.in;
    EXPECT_EQ(branch, c.branch) << c.in;
    EXPECT_EQ(language, c.language) << c.in;
  }
}

AgentWikiCatalog Row(std::string id, std::string name, std::string description, std::string parent, int64_t order) {
  AgentWikiCatalog c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.description = std::move(description);
  c.parent_id = std::move(parent);
  c.order = order;
  return c;
}

TEST(WikiCatalogTree, NodeIdsFollowDescriptionNameThenId) {
  auto tree = NewAgentWikiCatalogTree({
      Row("c1", "Intro", "overview", "", 0),
      Row("c2", "Setup", "overview", "", 1),
      Row("c3", "Setup", "overview", "", 2),
      Row("c4", "Usage", "", "", 3),
      Row("c5", "", "", "", 4),
      Row("c6", "Setup", "", "", 5),
  });
  const struct {
    std::string catalogID, nodeID;
  } cases[] = {
      {"c1", "overview"}, {"c2", "Setup"}, {"c3", "overview#Setup"}, {"c4", "Usage"}, {"c5", "c5"}, {"c6", "c6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree->ConvertCatalogIDToNodeID(c.catalogID), c.nodeID) << c.catalogID;
    auto [back, found] = tree->ResolveCatalogIDByNodeID(c.nodeID);
    EXPECT_TRUE(found) << c.nodeID;
    EXPECT_EQ(back, c.catalogID) << c.nodeID;
  }
  EXPECT_EQ(tree->GetNodes().size(), 6u);
  // Rows whose name equals their shared description: description, description#name, then the id.
  auto same = NewAgentWikiCatalogTree({Row("s1", "api", "api", "", 0), Row("s2", "api", "api", "", 1),
                                       Row("s3", "api", "api", "", 2)});
  EXPECT_EQ(same->ConvertCatalogIDToNodeID("s1"), "api");
  EXPECT_EQ(same->ConvertCatalogIDToNodeID("s2"), "api#api");
  EXPECT_EQ(same->ConvertCatalogIDToNodeID("s3"), "s3");
  EXPECT_EQ(tree->ConvertCatalogIDToNodeID("unknown"), "unknown");
  EXPECT_EQ(tree->ResolveCatalogIDByNodeID("unknown"), std::make_pair(std::string(), false));
  EXPECT_EQ(tree->GetNode("unknown"), nullptr);
}

TEST(WikiCatalogTree, LinksDepthAndExport) {
  auto tree = NewAgentWikiCatalogTree({
      Row("a", "Guide", "", "", 2),
      Row("b", "Start", "", "a", 1),
      Row("c", "Basics", "", "a", 0),
      Row("d", "Deep", "", "c", 0),
      Row("e", "Orphan", "", "missing", 1),
      Row("f", "Self", "", "f", 3),
  });
  const struct {
    std::string node;
    int depth;
    std::string parent;  // "" for a top-level node
  } cases[] = {
      {"Guide", 1, ""}, {"Start", 2, "Guide"}, {"Basics", 2, "Guide"}, {"Deep", 3, "Basics"}, {"Orphan", 1, ""},
      {"Self", 1, ""},
  };
  for (const auto& c : cases) {
    const auto* n = tree->GetNode(c.node);
    ASSERT_NE(n, nullptr) << c.node;
    EXPECT_EQ(n->Depth(), c.depth) << c.node;
    ASSERT_NE(n->Parent, nullptr);
    if (c.parent.empty()) {
      EXPECT_EQ(n->Parent, tree->Root()) << c.node;
    } else {
      EXPECT_EQ(n->Parent->ID, c.parent) << c.node;
    }
  }
  EXPECT_EQ(tree->Root()->Depth(), 0);
  EXPECT_EQ(tree->ExportTree(),
            "├── Orphan (ID: Orphan)\n"
            "├── Guide (ID: Guide)\n"
            "│   ├── Basics (ID: Basics)\n"
            "│   │   └── Deep (ID: Deep)\n"
            "│   └── Start (ID: Start)\n"
            "└── Self (ID: Self)\n");
  EXPECT_EQ(NewAgentWikiCatalogTree({})->ExportTree(), "");
}

TEST(WikiCatalogTree, LoopingParentsStayTopLevel) {
  // x -> y -> x: the second link would close the loop and is left out.
  auto tree = NewAgentWikiCatalogTree({Row("x", "X", "", "y", 0), Row("y", "Y", "", "x", 1)});
  EXPECT_EQ(tree->GetNode("X")->Depth(), 2);
  EXPECT_EQ(tree->GetNode("Y")->Depth(), 1);
  EXPECT_EQ(tree->ExportTree(), "└── Y (ID: Y)\n    └── X (ID: X)\n");
}

TEST(WikiRecords, SmallHelpers) {
  const struct {
    std::string value;
    bool yes;
  } children[] = {{"yes", true}, {"YES", true}, {"Yes", true}, {"no", false}, {"", false}, {"yes ", false}};
  for (const auto& c : children) {
    DocumentationSection s;
    s.has_children = c.value;
    EXPECT_EQ(s.IsHasChildren(), c.yes) << c.value;
  }

  CommitDiffInfo d;
  EXPECT_EQ(d.GetLatestCommitID(), "");
  d.commits = {CommitInfo{"first", "", "", {}, {}, {}}, CommitInfo{"second", "", "", {}, {}, {}}};
  EXPECT_EQ(d.GetLatestCommitID(), "first");
  d.to_commit_id = "to";
  EXPECT_EQ(d.GetLatestCommitID(), "to");

  const struct {
    std::string code;
    bool structured, visible, expose;
  } codes[] = {
      {"wiki.queue.timeout", true, true, true}, {"wiki.pre.indexing", true, true, true},
      {"wiki.system.error", true, true, true},  {"wiki.other", true, false, false},
      {"E500", false, false, true},              {"", false, false, false},
      {"wiki", false, false, true},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(IsStructuredWikiErrorCode(c.code), c.structured) << c.code;
    EXPECT_EQ(IsClientVisibleWikiErrorCode(c.code), c.visible) << c.code;
    EXPECT_EQ(ShouldExposeWikiServerErrorCode(c.code), c.expose) << c.code;
  }

  const struct {
    std::string status, reason;
  } blocks[] = {
      {"NO_FILE_FAILED", "no_file"},
      {"INITIALIZING_FAILED", "initializing_failed"},
      {"TOO_MANY_FILES_FAILED", "too_many_files"},
      {"NO_COMMIT_HISTORY_FAILED", "no_commit_history"},
      {"NOT_SOURCE_CONTROL_FAILED", "not_source_control"},
      {"COMPLETED", ""},
      {"no_file_failed", ""},
  };
  for (const auto& c : blocks) EXPECT_EQ(GetBlockReasonFromStatus(c.status), c.reason) << c.status;
}

TEST(IncrementalCommitDiff, RangeKinds) {
  const struct {
    uint64_t ahead, behind;
    bool divergence, rewind, fastForward;
  } cases[] = {
      {3, 0, false, false, true},
      {0, 2, true, true, false},
      {3, 2, true, false, false},
      {0, 0, false, false, false},
  };
  for (const auto& c : cases) {
    IncrementalCommitDiff d;
    d.range.ahead = c.ahead;
    d.range.behind = c.behind;
    EXPECT_EQ(d.IsDivergence(), c.divergence) << c.ahead << "/" << c.behind;
    EXPECT_EQ(d.IsRewind(), c.rewind) << c.ahead << "/" << c.behind;
    EXPECT_EQ(d.IsFastForward(), c.fastForward) << c.ahead << "/" << c.behind;
    EXPECT_EQ(d.TotalCommits(), c.ahead + c.behind);
  }
}

TEST(IncrementalCommitDiff, ToLegacyCommitDiffInfo) {
  auto d = Json::parse(R"({"version":"2","range":{"from_commit_id":"a","to_commit_id":"c","merge_base_commit_id":"m",)"
                       R"("ahead":2,"behind":1},"commits":{"apply":[{"hash":"b","parents":["a"],"author":"x",)"
                       R"("date":"2024-05-01T09:00:00Z","message":"one","direction":"apply","file_changes":[)"
                       R"({"status":"added","path":"n.go"},{"status":"renamed","path":"b.go","old_path":"a.go"},)"
                       R"({"status":"modified","path":"m.go"},{"status":"deleted","path":"d.go"},)"
                       R"({"status":"copied","path":"c.go"}]},{"hash":"c","message":"two","direction":"apply"}],)"
                       R"("drop":[{"hash":"z","message":"fix","direction":"drop"}]}})")
               .get<IncrementalCommitDiff>();
  EXPECT_EQ(d.GetLatestCommitID(), "c");
  EXPECT_EQ(d.GetPreviousCommitID(), "a");
  EXPECT_EQ(d.GetMergeBase(), "m");
  EXPECT_TRUE(d.HasApplyCommits());
  EXPECT_TRUE(d.HasDropCommits());
  EXPECT_FALSE(d.IsTruncated());

  CommitDiffInfo legacy = d.ToLegacyCommitDiffInfo();
  EXPECT_EQ(Json(legacy).dump(),
            R"({"commits":[{"hash":"b","message":"one","author":"x","date":"2024-05-01T09:00:00Z","file_changes":[)"
            R"({"status":"Added","path":"n.go"},{"status":"Renamed","path":"b.go","old_path":"a.go"},)"
            R"({"status":"Modified","path":"m.go"},{"status":"Deleted","path":"d.go"},{"status":"copied","path":"c.go"}],)"
            R"("parent_hashes":["a"]},{"hash":"c","message":"two","author":"","date":"0001-01-01T00:00:00Z",)"
            R"("file_changes":null},{"hash":"z","message":"[DROP] fix","author":"","date":"0001-01-01T00:00:00Z",)"
            R"("file_changes":null}],"total_commits":3,"workspace_path":"","from_commit_id":"a","to_commit_id":"c",)"
            R"("is_simplified":false,"total_changed_lines":0,"found_last_commit":true})");
  d.truncation = TruncationInfo{};
  EXPECT_TRUE(d.IsTruncated());
  EXPECT_TRUE(d.ToLegacyCommitDiffInfo().is_simplified);

  RelatedCommit rc{"msg", "hash", {"a.go"}, "sum"};
  EXPECT_EQ(rc.GetCommitMessage(), "msg");
  EXPECT_EQ(rc.GetCommitHash(), "hash");
  EXPECT_EQ(rc.GetFileChanges(), std::vector<std::string>{"a.go"});
  EXPECT_EQ(rc.GetChangeSummary(), "sum");
}

WikiGenerateGraphStat Graph(std::string name, int64_t startMs, int64_t endMs, int tools, std::vector<int64_t> tokens) {
  WikiGenerateGraphStat g;
  g.Name = std::move(name);
  g.StartCall = Time::FromUnix(startMs / 1000, static_cast<int32_t>(startMs % 1000) * 1000000);
  g.EndCall = Time::FromUnix(endMs / 1000, static_cast<int32_t>(endMs % 1000) * 1000000);
  for (int i = 0; i < tools; ++i) g.ToolCalls.push_back(ToolCallStat{"r", i % 2 ? "grep" : "read_file", "", "", 0, {}, {}});
  LlmCallStat call;
  call.InputTokens = tokens[0];
  call.OutputTokens = tokens[1];
  call.CachedTokens = tokens[2];
  g.LlmCalls = {call, call};
  g.CalcTotalTokens();
  return g;
}

TEST(WikiStats, CalStatSummaryAndExport) {
  base::SetClock(std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1000))));
  DizuVeduAgentStats s = NewDizuVeduAgentStats("req", "/home/u/proj/", "/home/u/proj#wiki#main#wiki#en");
  base::SetClock(nullptr);
  EXPECT_EQ(s.StartCall, Time::FromUnix(1000, 0));
  ASSERT_NE(s.UpdateLock, nullptr);

  s.AddGraphStat("g1", Graph("GenerateCataloguePlanGraph", 1000000, 1001500, 1, {10, 1, 0}));
  s.AddGraphStat("g2", Graph("GenerateCatalogueGraph", 1001500, 1002000, 2, {20, 2, 1}));
  s.AddGraphStat("g3", Graph("UpdateWikiWithCodeGraph", 1002000, 1003000, 0, {5, 5, 5}));
  s.AddGraphStat("g4", Graph("UpdateWiki-doc1-1", 1003000, 1003100, 3, {1, 1, 1}));
  s.AddGraphStat("g5", Graph("UpdateWiki-doc2-2", 1003100, 1003300, 1, {1, 1, 1}));
  s.AddGraphStat("g6", Graph("SomethingElse", 1003300, 1004000, 2, {100, 100, 100}));
  s.EndCall = Time::FromUnix(1004, 250000000);
  s.CalStatSummary();

  EXPECT_EQ(s.TotalRt, 4250);
  EXPECT_EQ(s.TotalInputTokens, 2 * (10 + 20 + 5 + 1 + 1 + 100));
  EXPECT_EQ(s.TotalOutputTokens, 2 * (1 + 2 + 5 + 1 + 1 + 100));
  EXPECT_EQ(s.TotalCachedTokens, 2 * (0 + 1 + 5 + 1 + 1 + 100));
  EXPECT_EQ(s.TotalToolCalls, 9);
  EXPECT_EQ(s.TotalLlmCalls, 12);
  EXPECT_EQ(s.TotalToolCallMap, (std::map<std::string, int64_t>{{"grep", 3}, {"read_file", 6}}));

  const struct {
    std::string stage;
    StageStat want;
  } stages[] = {
      {"GenerateCataloguePlan", {"GenerateCataloguePlan", 1, 1, 2, 20, 2, 1500}},
      {"GenerateCatalogue", {"GenerateCatalogue", 1, 2, 2, 40, 4, 500}},
      {"UpdateWikiWithCode", {"UpdateWikiWithCode", 1, 0, 2, 10, 10, 1000}},
      {"UpdateWiki", {"UpdateWiki", 2, 4, 4, 4, 4, 300}},
  };
  EXPECT_EQ(s.StageStatMap.size(), 4u);
  for (const auto& c : stages) {
    ASSERT_EQ(s.StageStatMap.count(c.stage), 1u) << c.stage;
    EXPECT_EQ(Json(s.StageStatMap[c.stage]).dump(), Json(c.want).dump()) << c.stage;
  }

  // A second summary starts the sums anew.
  s.CalStatSummary();
  EXPECT_EQ(s.TotalToolCalls, 9);
  EXPECT_EQ(s.StageStatMap["UpdateWiki"].Count, 2);

  std::map<std::string, std::string> event{{"keep", "me"}};
  s.Export(event);
  EXPECT_EQ(event["keep"], "me");
  EXPECT_EQ(event["workspace_path"], "/home/u/proj#wiki#main#wiki#en");
  EXPECT_EQ(event["project_path"], "/home/u/proj/");
  EXPECT_EQ(event["project_name"], "proj");
  EXPECT_EQ(event["total_time_ms"], "4250");
  EXPECT_EQ(event["total_input_tokens"], "274");
  EXPECT_EQ(event["total_output_tokens"], "220");
  EXPECT_EQ(event["total_cached_tokens"], "216");
  EXPECT_EQ(event["total_llm_calls"], "12");
  EXPECT_EQ(event["total_tool_calls"], "9");
  EXPECT_EQ(event["total_tool_call_map"], R"({"grep":3,"read_file":6})");
  auto stageJson = Json::parse(event["stage_stats"]);
  EXPECT_EQ(stageJson["UpdateWiki"].dump(),
            R"({"StageName":"UpdateWiki","Count":2,"ToolCallCount":4,"LlmCallCount":4,"TotalInputTokens":4,)"
            R"("TotalOutputTokens":4,"DurationMs":300})");

  DizuVeduAgentStats empty = NewDizuVeduAgentStats("r", "", "");
  empty.EndCall = empty.StartCall;
  empty.CalStatSummary();
  std::map<std::string, std::string> e2;
  empty.Export(e2);
  EXPECT_EQ(e2["stage_stats"], "");
  EXPECT_EQ(e2["project_name"], ".");
  EXPECT_EQ(e2["total_time_ms"], "0");
}

TEST(WikiStats, ConcurrentGraphAdditions) {
  DizuVeduAgentStats s = NewDizuVeduAgentStats("r", "/p", "/w");
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) s.AddGraphStat(std::to_string(i) + "-" + std::to_string(n), WikiGenerateGraphStat{});
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(s.GraphStats.size(), 200u);
}

}  // namespace
}  // namespace kemor::definition
