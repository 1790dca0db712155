// Retrieval ask statistics: the chunk records, their accepted flags and when no event is sent.
#include "chat/rag_statistics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/report_capture.h"
#include "core/telemetry/reporter.h"
#include "definition/borrowed_records.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat {
namespace {

using definition::Json;

Json Doc(const std::string& id, const std::string& fileId, float score) {
  definition::Document d;
  d.PageContent = "content " + id;
  d.Metadata = Json::object();
  d.Metadata["id"] = id;
  if (!fileId.empty()) d.Metadata["file_id"] = fileId;
  d.Metadata["kb_id"] = "kb-1";
  d.Score = score;
  return Json(d);
}

definition::AskParams Ask(const std::string& requestId, Json docs) {
  definition::AskParams a;
  a.requestId = requestId;
  a.extra["rag_report_chat_statistics"] = Json{{"retrieval_time_cost_ms", "12"}, {"workspace", "overridden"}};
  a.extra["rag_report_retrieval_doc"] = std::move(docs);
  return a;
}

class RagStatisticsTest : public ::testing::Test {
 protected:
  kemor::testing::TelemetryCapture reports_;
};

TEST_F(RagStatisticsTest, AcceptedPositionsAndFields) {
  struct Case {
    std::string requestId;
    std::vector<int64_t> accepted;
    std::vector<bool> want;
  };
  const Json docs = Json::array({Doc("c0", "f0", 0.5f), Doc("c1", "", 0.25f), Doc("c2", "f2", 0.75f)});
  core::telemetry::GetReportTriggerMap().Store("rag-1", {"vscode", "1.90", "vscode-series", base::GetClock().Now()});
  const std::vector<Case> cases{{"rag-1", {0, 2}, {true, false, true}}, {"rag-2", {}, {false, false, false}}};
  for (const Case& c : cases) {
    definition::ChatAskExtraParams extra;
    extra.EnableWorkspaceRag = true;
    extra.AcceptChunkIds = c.accepted;
    logRagAsk(Ask(c.requestId, docs), extra);
  }
  auto events = reports_.Events("cloud_chat_statistics", cases.size());
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e["retrieval_time_cost_ms"], "12");
    EXPECT_EQ(e["workspace"], "true");  // written after the statistics
    EXPECT_EQ(e["team_docs"], "false");
    auto chunks = nlohmann::ordered_json::parse(e["knowledge_doc_retrieval_chunk_list"].get<std::string>());
    ASSERT_EQ(chunks.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(chunks[k]["llm_accept"], cases[i].want[k]) << cases[i].requestId << k;
    EXPECT_EQ(chunks[0]["chunk_id"], "c0");
    EXPECT_EQ(chunks[0]["kb_id"], "kb-1");
    EXPECT_EQ(chunks[0]["file_id"], "f0");
    EXPECT_FLOAT_EQ(chunks[2]["recall_score"].get<float>(), 0.75f);
    // A document without a file id is still reported.
    EXPECT_EQ(chunks[1]["file_id"], "");
    EXPECT_EQ(std::vector<std::string>({"kb_id", "chunk_id", "file_id", "recall_score", "llm_accept"}),
              [&] {
                std::vector<std::string> keys;
                for (auto it = chunks[0].begin(); it != chunks[0].end(); ++it) keys.push_back(it.key());
                return keys;
              }())
        << "record key order";
  }
  EXPECT_EQ(events[0]["ide_type"], "vscode");
  EXPECT_EQ(events[0]["ide_series"], "vscode-series");
}

TEST_F(RagStatisticsTest, NoDocumentsNoEvent) {
  definition::ChatAskExtraParams extra;
  extra.EnableKnowledgeRag = true;
  logRagAsk(Ask("rag-3", Json::array()), extra);
  auto noList = Ask("rag-4", Json::array());
  noList.extra.erase("rag_report_retrieval_doc");
  logRagAsk(noList, extra);
  logRagAsk(Ask("rag-5", Json("not a list")), extra);
  EXPECT_EQ(reports_.Queued(), 0u);
}

}  // namespace
}  // namespace kemor::chat
