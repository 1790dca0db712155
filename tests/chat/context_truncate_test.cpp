// Chat context truncation: the token budget, the weighted cut of context details, the codebase and team
// document cuts, the tail cut of a prompt and the agent history cut.
#include "chat/context_truncate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent-graph/tokenizer/tokenizer.h"
#include "agent/types/model_config.h"
#include "chat/report_capture.h"
#include "definition/records.h"
#include "util/fake_flags.h"
#include "util/json_lenient.h"
#include "util/plan_image.h"
#include "util/utf8.h"

namespace kemor::chat {
namespace {

using definition::AgentPromptHistoryItem;
using definition::Json;

prompt::ContextDetailPtr Detail(const std::string& provider, const std::string& content, definition::JsonMap extra = {}) {
  auto d = std::make_shared<prompt::ContextDetail>();
  d->ProviderName = provider;
  auto item = std::make_shared<prompt::ContextItemDetail>();
  item->ItemContent = content;
  item->Extra = std::move(extra);
  d->ContextItems.push_back(item);
  return d;
}

const std::string& ContentOf(const prompt::ContextDetailPtr& d) { return d->ContextItems.front()->ItemContent; }

// n lines of 99 letters and a line feed: 100 bytes each.
std::string Lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  return s;
}

std::string PngHeader(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h}) {
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 255);
  }
  s += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0') + std::string(16, '\0');
  return s;
}

prompt::ContextDetailPtr Image(uint32_t w, uint32_t h) {
  return Detail("image", "", {{"imgUrl", "data:image/png;base64," + ::kemor::util::image::Base64Encode(PngHeader(w, h))}});
}

TEST(ChatTokenBudget, ModelFlagAndChunkLimit) {
  ::kemor::util::testing::FakeFlags flags;
  agent::types::ModelConfig vl, plain, none;
  vl.is_vl = true;
  vl.max_input_tokens = 64000;
  plain.max_input_tokens = 32000;
  struct Case {
    std::string name;
    bool multimodal;
    const agent::types::ModelConfig* model;
    std::map<std::string, std::string> stored;
    int64_t want;
  };
  for (const Case& c : {
           Case{"vision model with images", true, &vl, {}, 64000},
           Case{"non-vision model with images: multimodal limit", true, &plain, {}, 25000},
           Case{"images, no model", true, nullptr, {}, 25000},
           Case{"images, flag set", true, &plain, {{"client.truncate.multimodal", "12345"}}, 12345},
           Case{"text, model limit", false, &plain, {{"client.truncate.free.input", "7"}}, 32000},
           Case{"text, vision model limit", false, &vl, {}, 64000},
           Case{"text, no model limit", false, &none, {}, 50000},
           Case{"text, flag set", false, nullptr, {{"client.truncate.free.input", "4000"}}, 4000},
       }) {
    flags.stored = c.stored;
    EXPECT_EQ(getChatTokenTotalLimit(c.multimodal, c.model), c.want) << c.name;
  }
}

TEST(ChatTokenBudget, HistoryReserveIsTheNewestItemsJsonUpTo10000) {
  EXPECT_EQ(getFreeInputContextHistoryLimitLength({}), 0);
  // {"user":"q","bot":"a"}: 22 bytes; only the newest item counts.
  EXPECT_EQ(getFreeInputContextHistoryLimitLength({{std::string(50000, 'x'), "y", {}}, {"q", "a", {}}}), 22);
  EXPECT_EQ(getFreeInputContextHistoryLimitLength({{"q", std::string(20000, 'b'), {}}}), 10000);
}

TEST(ContextWeights, FirstMatchingRowWins) {
  struct Case {
    std::string provider;
    std::string source;
    double want;
  };
  for (const Case& c : {Case{"selectedCode", "", 2}, Case{"file", "", 1.5}, Case{"attachment", "", 1.5},
                        Case{"codeChanges", "", 1.2}, Case{"folder", "", 1}, Case{"selectedCode", "system", 0.5},
                        Case{"file", "user", 1.5}}) {
    definition::JsonMap extra;
    if (!c.source.empty()) extra["source"] = c.source;
    EXPECT_DOUBLE_EQ(contextWeight(*Detail(c.provider, "x", extra)), c.want) << c.provider << "/" << c.source;
  }
}

// The passes of the weighted share, worked by hand for three entries of 5000 bytes without line feeds
// and 3000 bytes of room: 1871, 780 and 349 bytes granted; the last is raised to the 500-byte floor.
TEST(WeightedCut, SharesFollowTheWeights) {
  std::vector<contextWithTruncateInfo> entries;
  for (const char* p : {"selectedCode", "file", "folder"}) {
    auto d = Detail(p, std::string(5000, 'a'));
    entries.push_back({d, 5000, contextWeight(*d)});
  }
  EXPECT_EQ(truncateContextItems(entries, 3000, 4.5), 1871 + 780 + 500);
  EXPECT_EQ(ContentOf(entries[0].contextDetail).size(), 1871u);
  EXPECT_EQ(ContentOf(entries[1].contextDetail).size(), 780u);
  EXPECT_EQ(ContentOf(entries[2].contextDetail).size(), 500u);
}

TEST(WeightedCut, FloorLineFeedsAndCharacters) {
  struct Case {
    std::string name, content;
    int64_t room;
    std::string want;
    int64_t wantUsed;
  };
  const std::string lines = Lines(30);
  const std::string cjk = "x" + [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "中";
    return s;
  }();  // 1 + 1200 bytes, no line feed
  for (const Case& c : {
           Case{"500 bytes or less are never cut", std::string(500, 'q'), 10, std::string(500, 'q'), 500},
           Case{"a longer text keeps its first 500 bytes, back to a line feed", lines, 10, lines.substr(0, 499), 500},
           Case{"without a line feed: exactly n bytes", std::string(3000, 'z'), 700, std::string(700, 'z'), 700},
           Case{"a line feed inside the share", lines, 750, lines.substr(0, 699), 750},
           Case{"never inside a character", cjk, 10, cjk.substr(0, 499), 500},
           Case{"room covers it", lines, 5000, lines, 3000},
       }) {
    std::vector<contextWithTruncateInfo> entries{{Detail("selectedCode", c.content), static_cast<int64_t>(c.content.size()), 2}};
    EXPECT_EQ(truncateContextItems(entries, c.room, 2), c.wantUsed) << c.name;
    EXPECT_EQ(ContentOf(entries[0].contextDetail), c.want) << c.name;
    EXPECT_TRUE(::kemor::util::ValidUtf8(ContentOf(entries[0].contextDetail))) << c.name;
  }
}

TEST(WeightedCut, MoreEntriesThanBytesOfRoom) {
  std::vector<contextWithTruncateInfo> entries;
  const std::string lines = Lines(20);
  for (int i = 0; i < 3; ++i) entries.push_back({Detail("file", lines), static_cast<int64_t>(lines.size()), 1.5});
  // Every entry starts from 2 / 3 = 0 and still keeps its first 500 bytes, back to a line feed.
  EXPECT_EQ(truncateContextItems(entries, 2, 4.5), 1500);
  for (const auto& e : entries) EXPECT_EQ(ContentOf(e.contextDetail), lines.substr(0, 499));
}

class ContextTruncateTest : public ::testing::Test {
 protected:
  std::vector<nlohmann::json> Events(const std::string& type, size_t n, const std::string& requestId) {
    return reports_.Events(type, n, requestId);
  }
  size_t Queued() const { return reports_.Queued(); }

  base::Context Ctx() {
    definition::IdeConfig ide;
    ide.idePlatform = "vscode";
    ide.ideVersion = "1.90";
    ide.pluginVersion = "2.0.1";
    return base::WithValue(base::Background(), definition::kContextKeyIdeConfig, ide);
  }

  kemor::testing::TelemetryCapture reports_;
};

TEST_F(ContextTruncateTest, TotalBelowTheTargetIsLeftAndNotReported) {
  std::vector<prompt::ContextDetailPtr> details{Detail("selectedCode", std::string(600, 's'))};
  EXPECT_EQ(truncateContextDetails(Ctx(), details, 601, "r1"), 1);
  EXPECT_EQ(ContentOf(details[0]).size(), 600u);
  std::vector<prompt::ContextDetailPtr> none;
  EXPECT_EQ(truncateContextDetails(Ctx(), none, 77, "r1"), 77);
  // A detail without items counts nothing.
  auto empty = std::make_shared<prompt::ContextDetail>();
  empty->ProviderName = "file";
  std::vector<prompt::ContextDetailPtr> onlyEmpty{empty};
  EXPECT_EQ(truncateContextDetails(Ctx(), onlyEmpty, 10, "r1"), 10);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(ContextTruncateTest, TotalEqualToTheTargetIsCutAndReported) {
  std::vector<prompt::ContextDetailPtr> details{Detail("selectedCode", std::string(600, 's'))};
  EXPECT_EQ(truncateContextDetails(Ctx(), details, 600, "r2"), 0);
  EXPECT_EQ(ContentOf(details[0]).size(), 600u);
  auto events = Events("chat-truncate", 1, "r2");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["request_id"], "r2");
  EXPECT_EQ(events[0]["ide_type"], "vscode");
  EXPECT_EQ(events[0]["ide_version"], "1.90");
  EXPECT_EQ(events[0]["plugin_version"], "2.0.1");
  EXPECT_EQ(events[0]["source_total_length"], "600");
  EXPECT_EQ(events[0]["target_total_length"], "600");
  EXPECT_EQ(nlohmann::json::parse(events[0]["context_infos"].get<std::string>()),
            nlohmann::json::parse(R"([{"ContextName":"selectedCode","ContextLength":600}])"));
}

TEST_F(ContextTruncateTest, ImagesAreCountedButNeverCut) {
  // 280 x 280 pixels: 100 tokens, 300 bytes of the budget.
  auto image = Image(280, 280);
  const std::string url = image->ContextItems[0]->Extra["imgUrl"].get<std::string>();
  auto code = Detail("selectedCode", Lines(10));
  auto noUrl = Detail("image", "");
  std::vector<prompt::ContextDetailPtr> details{image, code, noUrl};
  EXPECT_EQ(truncateContextDetails(base::Background(), details, 700, "r3"), 0);
  // Room 700 - 300 = 400: the code keeps its 500-byte floor, back to a line feed.
  EXPECT_EQ(ContentOf(code), Lines(10).substr(0, 499));
  EXPECT_EQ(image->ContextItems[0]->Extra["imgUrl"], url);
  auto events = Events("chat-truncate", 1, "r3");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["source_total_length"], "1300");
  EXPECT_EQ(nlohmann::json::parse(events[0]["context_infos"].get<std::string>()),
            nlohmann::json::parse(R"([{"ContextName":"selectedCode","ContextLength":1000},
                                      {"ContextName":"image","ContextLength":300}])"));
}

TEST_F(ContextTruncateTest, ImagesOverTheWholeBudgetLeave2000Bytes) {
  auto image = Image(2800, 2800);  // 10000 tokens, 30000 bytes
  auto file = Detail("file", std::string(5000, 'f'));
  std::vector<prompt::ContextDetailPtr> details{image, file};
  EXPECT_EQ(truncateContextDetails(base::Background(), details, 1000, "r4"), 0);
  EXPECT_EQ(ContentOf(file).size(), 2000u);
}

// A codebase detail of ten chunks of 200 content bytes and ten dependencies, and team documents of ten
// such chunks.
prompt::ContextDetailPtr Codebase() {
  Json chunks = Json::array(), deps = Json::array();
  for (int i = 0; i < 10; ++i) {
    definition::ChunkItem c;
    c.Path = "src/f" + std::to_string(i) + ".go";
    c.Content = std::string(200, 'c');
    chunks.push_back(Json(c));
    deps.push_back("dep-000" + std::to_string(i));
  }
  return Detail("codebase", "", {{prompt::kKeyWorkspaceRetrieveChunks, chunks},
                                 {prompt::kKeyWorkspaceDependencyList, deps},
                                 {prompt::kKeyWorkspaceTreeStructList, "src/\n│   f0.go\n"}});
}
prompt::ContextDetailPtr TeamDocs() {
  auto d = std::make_shared<prompt::ContextDetail>();
  d->ProviderName = "teamDocs";
  for (int i = 0; i < 10; ++i) {
    auto item = std::make_shared<prompt::ContextItemDetail>();
    item->Chunk.Title = "doc" + std::to_string(i);
    item->Chunk.Content = std::string(200, 'd');
    d->ContextItems.push_back(item);
  }
  return d;
}
int64_t ChunkLen(const definition::ChunkItem& c) { return static_cast<int64_t>(::kemor::util::ToJsonStr(c).size()); }

TEST(CodebaseCut, ChunksAndDependenciesByShare) {
  auto cb = Codebase();
  auto& extra = cb->ContextItems[0]->Extra;
  const int64_t each = ChunkLen(extra[prompt::kKeyWorkspaceRetrieveChunks][0].get<definition::ChunkItem>());
  // Chunks: at most 0.25 L + 0.55 L bytes of JSON; dependencies: 0.125 L when the whole list is longer.
  const int64_t limit = 400;
  truncateCodebase(base::Background(), *cb, limit);
  EXPECT_EQ(static_cast<int64_t>(extra[prompt::kKeyWorkspaceRetrieveChunks].size()), (100 + 220) / each);
  // Each dependency is 10 bytes of JSON: five fit 50 bytes.
  EXPECT_EQ(extra[prompt::kKeyWorkspaceDependencyList],
            Json::parse(R"(["dep-0000","dep-0001","dep-0002","dep-0003","dep-0004"])"));
  EXPECT_EQ(extra[prompt::kKeyWorkspaceTreeStructList], "src/\n│   f0.go\n");

  auto roomy = Codebase();
  truncateCodebase(base::Background(), *roomy, 100000);
  EXPECT_EQ(roomy->ContextItems[0]->Extra[prompt::kKeyWorkspaceRetrieveChunks].size(), 10u);
  EXPECT_EQ(roomy->ContextItems[0]->Extra[prompt::kKeyWorkspaceDependencyList].size(), 10u);

  // Without a chunk list the cut stores an empty one; without dependencies it stops there.
  auto bare = Detail("codebase", "");
  truncateCodebase(base::Background(), *bare, 10);
  EXPECT_EQ(bare->ContextItems[0]->Extra[prompt::kKeyWorkspaceRetrieveChunks], Json::array());
  EXPECT_FALSE(bare->ContextItems[0]->Extra.contains(prompt::kKeyWorkspaceDependencyList));
}

TEST(TeamDocCut, KeepsItemsWhileTheSumStaysBelowTheLimit) {
  const int64_t each = ChunkLen(TeamDocs()->ContextItems[0]->Chunk);
  struct Case {
    int64_t limit;
    size_t want;
  };
  for (const Case& c : {Case{3 * each, 2}, Case{3 * each + 1, 3}, Case{1, 0}, Case{100 * each, 10}}) {
    auto d = TeamDocs();
    truncateTeamdoc(*d, c.limit);
    EXPECT_EQ(d->ContextItems.size(), c.want) << c.limit;
  }
}

TEST_F(ContextTruncateTest, CodebaseAndTeamDocsShareWhatTheWeightedLeave) {
  auto code = Detail("selectedCode", std::string(300, 's'));
  auto cb = Codebase();
  auto docs = TeamDocs();
  std::vector<prompt::ContextDetailPtr> details{code, cb, docs};
  EXPECT_EQ(truncateContextDetails(base::Background(), details, 1300, "r5"), 0);
  EXPECT_EQ(ContentOf(code).size(), 300u);  // under the floor
  // 1000 bytes left are shared by the lengths; both shrink.
  EXPECT_LT(cb->ContextItems[0]->Extra[prompt::kKeyWorkspaceRetrieveChunks].size(), 10u);
  EXPECT_LT(docs->ContextItems.size(), 10u);
  auto events = Events("chat-truncate", 1, "r5");
  ASSERT_EQ(events.size(), 1u);
  auto infos = nlohmann::json::parse(events[0]["context_infos"].get<std::string>());
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[1]["ContextName"], "codebase");
  EXPECT_EQ(infos[2]["ContextName"], "teamDocs");
  EXPECT_EQ(infos[2]["ContextLength"], 10 * ChunkLen(TeamDocs()->ContextItems[0]->Chunk));
}

TEST_F(ContextTruncateTest, WeightedEntriesUsingUpTheRoomLeaveCodebaseWhole) {
  auto code = Detail("selectedCode", std::string(3000, 's'));
  auto cb = Codebase();
  auto docs = TeamDocs();
  std::vector<prompt::ContextDetailPtr> details{code, cb, docs};
  EXPECT_EQ(truncateContextDetails(base::Background(), details, 2000, "r6"), 0);
  EXPECT_EQ(ContentOf(code).size(), 2000u);
  EXPECT_EQ(cb->ContextItems[0]->Extra[prompt::kKeyWorkspaceRetrieveChunks].size(), 10u);
  EXPECT_EQ(docs->ContextItems.size(), 10u);
}

// ---- prompt tail cut ----

// A prompt of at least `tokens` tokens, ASCII so that the cut lands exactly.
std::string PromptOfTokens(int64_t tokens) {
  std::string s;
  s.reserve(static_cast<size_t>(tokens) * 5);
  for (int64_t i = 0; i < tokens + 100; ++i) s += i % 7 == 0 ? " alpha" : " beta";
  return s;
}

TEST_F(ContextTruncateTest, SafeTruncatePromptMargins) {
  struct Case {
    int64_t limit, target;
  };
  const std::string prompt = PromptOfTokens(61000);
  const auto len = static_cast<double>(prompt.size());
  const auto tokens = static_cast<double>(getTokenLength(prompt));
  ASSERT_GT(tokens, 60001);
  for (const Case& c : {Case{60000, 58500}, Case{60001, 57001}, Case{30000, 29000}, Case{30001, 28501},
                        Case{1000, 1000}, Case{-5, 1000}}) {
    const std::string out = SafeTruncatePrompt(base::Background(), prompt, c.limit, "r7");
    const auto keep = static_cast<size_t>(std::ceil(len / tokens * static_cast<double>(c.target)));
    EXPECT_EQ(out.size(), keep) << c.limit;
    EXPECT_EQ(out, prompt.substr(prompt.size() - keep)) << c.limit;
  }
  auto events = Events("safe-truncate", 6, "r7");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0]["source_total_length"], std::to_string(prompt.size()));
  EXPECT_EQ(events[0]["target_total_length"], std::to_string(static_cast<int64_t>(tokens)));
  EXPECT_EQ(events[0]["remain_total_length"],
            std::to_string(static_cast<int64_t>(std::ceil(len / tokens * 58500))));
}

TEST_F(ContextTruncateTest, SafeTruncatePromptLeavesShortPrompts) {
  const std::string prompt = PromptOfTokens(2000);
  // Fewer bytes than the limit: unchanged without counting; fewer tokens than the limit: unchanged.
  EXPECT_EQ(SafeTruncatePrompt(base::Background(), prompt, static_cast<int64_t>(prompt.size()) + 1, "r"), prompt);
  EXPECT_EQ(SafeTruncatePrompt(base::Background(), prompt, getTokenLength(prompt) + 1, "r"), prompt);
  EXPECT_EQ(SafeTruncatePrompt(base::Background(), "", -1, "r"), "");
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(ContextTruncateTest, SafeTruncatePromptNeverSplitsACharacter) {
  std::string prompt;
  for (int i = 0; i < 3000; ++i) prompt += "中文字符 ";
  const std::string out = SafeTruncatePrompt(base::Background(), prompt, 1000, "r8");
  ASSERT_LT(out.size(), prompt.size());
  EXPECT_TRUE(::kemor::util::ValidUtf8(out));
  EXPECT_EQ(prompt.compare(prompt.size() - out.size(), out.size(), out), 0);
  const auto keep = static_cast<size_t>(std::ceil(static_cast<double>(prompt.size()) /
                                                  static_cast<double>(getTokenLength(prompt)) * 1000));
  EXPECT_LE(out.size(), keep);
  EXPECT_GT(out.size() + 3, keep);
}

TEST(TokenLength, EmptyIsZero) {
  EXPECT_EQ(getTokenLength(""), 0);
  EXPECT_EQ(getTokenLength("hello world"), agent_graph::tokenizer::CalDravoTokenCount("hello world"));
}

// ---- agent history cut ----

int64_t Cost(const AgentPromptHistoryItem& h) { return getTokenLength(h.user) + getTokenLength(::kemor::util::ToJsonStr(h.bot)); }

std::vector<AgentPromptHistoryItem> History() {
  return {{"first question about the build", "the first answer, with \"quotes\"", {}},
          {"second question", "second answer\nover two lines", {}},
          {"third question", "third answer", {"https://img/1.png"}},
          {"fourth question", "fourth answer", {}}};
}

TEST(AgentHistoryCut, KeepsTheNewestThatFit) {
  const auto h = History();
  const int64_t newestTwo = Cost(h[3]) + Cost(h[2]);
  struct Case {
    std::string name;
    int64_t limit;
    size_t wantFrom;  // the result is h[wantFrom..]
  };
  for (const Case& c : {Case{"everything fits", newestTwo + Cost(h[1]) + Cost(h[0]), 0},
                        Case{"third from the end passes", newestTwo + Cost(h[1]) - 1, 2},
                        Case{"exactly the two newest", newestTwo, 2}}) {
    auto got = TruncateAgentHistoryIfNecessary(h, c.limit);
    ASSERT_EQ(got.size(), h.size() - c.wantFrom) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].user, h[c.wantFrom + i].user) << c.name;
      EXPECT_EQ(got[i].userImageUrls, h[c.wantFrom + i].userImageUrls) << c.name;
    }
  }
  EXPECT_TRUE(TruncateAgentHistoryIfNecessary({}, 10).empty());
}

TEST(AgentHistoryCut, BlankQuestionsAreLeftOutButCount) {
  auto h = History();
  h[2].user = "  \n";
  const int64_t limit = Cost(h[3]) + Cost(h[2]) + Cost(h[1]);
  auto got = TruncateAgentHistoryIfNecessary(h, limit);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].user, "second question");
  EXPECT_EQ(got[1].user, "fourth question");
}

TEST(AgentHistoryCut, NewestItemAlonePassingTheLimitIsCutFromTheFront) {
  std::string longAnswer;
  for (int i = 0; i < 200; ++i) longAnswer += "答案";
  std::string longQuestion;
  for (int i = 0; i < 200; ++i) longQuestion += "问题";
  {
    // The answer alone passes the limit: it keeps its last bytes, whole characters only; no question.
    auto got = TruncateAgentHistoryIfNecessary({{"q0", "a0", {}}, {"question", longAnswer, {"u"}}}, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, "");
    EXPECT_EQ(got[0].bot, longAnswer.substr(longAnswer.size() - 99));
    EXPECT_EQ(got[0].userImageUrls, std::vector<std::string>{"u"});
  }
  {
    // The answer fits: the question keeps the tail that the rest allows, whole characters only.
    const int64_t limit = getTokenLength("ok") + 10;
    auto got = TruncateAgentHistoryIfNecessary({{longQuestion, "ok", {}}}, limit);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bot, "ok");
    EXPECT_TRUE(::kemor::util::ValidUtf8(got[0].user));
    EXPECT_EQ(got[0].user, longQuestion.substr(longQuestion.size() - 9));
  }
  {
    // Nothing is left for the question.
    const int64_t limit = getTokenLength("ok");
    auto got = TruncateAgentHistoryIfNecessary({{longQuestion, "ok", {}}}, limit);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, "");
  }
}

}  // namespace
}  // namespace kemor::chat
