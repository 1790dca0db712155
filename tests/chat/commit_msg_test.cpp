// Commit message generation: the clean-up of the differences, the token cut, the prompt input, the
// stream of answer events with its one finish, the current-file check and the refusals.
#include "chat/commit_msg.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tokenizer/tokenizer.h"
#include "auth/user_info.h"
#include "definition/records.h"
#include "extension/filter/filter.h"
#include "prompt/inputs.h"
#include "remoting/sse/client.h"
#include "support/test_util.h"

namespace kemor::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> CommitFixed(std::vector<std::string> diffs) {
  definition::CommitMsgGenerateParam p;
  p.codeDiffs = std::move(diffs);
  fixCommitMsgFormat(p);
  return p.codeDiffs;
}

TEST(CommitMsgFixFormat, CleansEachDifference) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"header lines go, file lines stay",
       {"diff --git a/x.go b/x.go\nindex 1a2b..3c4d 100644\n--- a/x.go\n+++ b/x.go"},
       {"--- a/x.go\n+++ b/x.go"}},
      {"every noise prefix is dropped",
       {"Index: x\n==========================\nnew file mode 100644\ndeleted file mode 100644\nold mode 1\nnew mode 2\n"
        "similarity index 90%\n\\ No newline at end of file\n+kept"},
       {"+kept"}},
      {"a difference of noise only is dropped",
       {"diff --git a/y b/y\nindex 1..2", "@@ -1 +1 @@\n-a\n+b"},
       {"@@ -1 +1 @@\n-a\n+b"}},
      {"all noise: the differences stay as they came",
       {"diff --git a/y b/y\nindex 1..2", "index 3..4"},
       {"diff --git a/y b/y\nindex 1..2", "index 3..4"}},
      {"/dev/null sides become None",
       {"--- /dev/null\n+++ b/new.go\n+package main", "--- a/old.go\n+++ /dev/null"},
       {"None\n+++ b/new.go\n+package main", "--- a/old.go\nNone"}},
      {"a final date stamp and the space before it go",
       {"--- a/x.go (date 1700000000000)\n+++ b/x.go\t(date 1)"},
       {"--- a/x.go\n+++ b/x.go"}},
      {"a date stamp that is not final, or has no digits, stays",
       {"+f(date 12) x\n+g (date )\n+h (date 12a)"},
       {"+f(date 12) x\n+g (date )\n+h (date 12a)"}},
      {"context lines lose their leading space, a final line feed stays",
       {"@@ -1,2 +1,2 @@\n unchanged\r\n-old\n+new\n"},
       {"@@ -1,2 +1,2 @@\nunchanged\n-old\n+new\n"}},
      {"a blank difference is dropped", {"  \n\t", "+x"}, {"+x"}},
      {"no differences", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommitFixed(c.in), c.want) << c.name;
}

// Texts whose token counts are known: each " beta" is one token and words do not merge.
std::string CommitWords(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " beta";
  return s;
}
std::string CommitLines(int lines, int wordsPerLine) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += (i ? "\n" : "") + CommitWords(wordsPerLine);
  return s;
}

TEST(CommitMsgTruncateLength, KeepsWholeDifferencesThenLeadingLinesOfTheFirstThatPasses) {
  namespace tk = ::kemor::agent_graph::tokenizer;
  ASSERT_EQ(tk::CalDravoTokenCount(CommitWords(8000)), 8000);
  ASSERT_EQ(tk::CalDravoTokenCount(CommitWords(25)), 25);
  ASSERT_GT(tk::CalDravoTokenCount(CommitLines(50, 25)), 1000);

  struct Case {
    const char* name;
    int64_t limit;  // -2: the configured default
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"8000, 3000 and 5000 under the default limit: 40 lines of the third fit 1000 tokens",
       -2,
       {CommitWords(8000), CommitWords(3000), CommitLines(200, 25), CommitWords(5)},
       {CommitWords(8000), CommitWords(3000), CommitLines(40, 25)}},
      {"everything fits", 100, {CommitWords(60), CommitWords(40)}, {CommitWords(60), CommitWords(40)}},
      {"the limit reached exactly: the next is not looked at", 100, {CommitWords(100), CommitWords(1)}, {CommitWords(100)}},
      {"no line of the cut difference fits", 100, {CommitWords(90), CommitWords(20) + "\n" + CommitWords(1)}, {CommitWords(90)}},
      {"a blank head of the cut difference is not kept", 100, {CommitWords(90), "  \n" + CommitWords(30)}, {CommitWords(90)}},
      {"a missing limit keeps nothing", -1, {CommitWords(1)}, {}},
  };
  for (const auto& c : cases) {
    prompt::CommitMsgGeneratePromptInput in;
    in.CodeDiffs = c.in;
    in.CommitMsgs = {"keep me"};
    in.PreferredLanguage = "English";
    auto out = c.limit == -2 ? truncateLength(in) : truncateLength(in, c.limit);
    EXPECT_EQ(out.CodeDiffs, c.want) << c.name;
    EXPECT_EQ(out.CommitMsgs, in.CommitMsgs) << c.name;
    EXPECT_EQ(out.PreferredLanguage, "English") << c.name;
  }
}

// The one-pass clean and cut that the request building runs keeps what the two steps keep.
TEST(CommitMsgCleanAndCut, SameAsCleaningEverythingThenCutting) {
  const std::string header = "diff --git a/x b/x\nindex 1..2 100644\n";
  struct Case {
    const char* name;
    int64_t limit;
    std::vector<std::string> in;
  };
  const std::vector<Case> cases = {
      {"header noise dropped, all fit", 1000, {header + CommitWords(40), header + CommitWords(30)}},
      {"cut inside the second", 100, {header + CommitWords(90), header + CommitLines(10, 5), header + CommitWords(9)}},
      {"a difference of noise only is skipped before the cut", 50, {header, header + CommitWords(60), CommitWords(5)}},
      {"every difference is noise: cut as they came", 8, {header, "index 3..4\n"}},
      {"the limit reached exactly", 40, {CommitWords(40), header + CommitWords(1)}},
      {"nothing given", 100, {}},
  };
  for (const auto& c : cases) {
    definition::CommitMsgGenerateParam p;
    p.codeDiffs = c.in;
    fixCommitMsgFormat(p);
    prompt::CommitMsgGeneratePromptInput in;
    in.CodeDiffs = p.codeDiffs;
    const auto want = truncateLength(in, c.limit).CodeDiffs;
    EXPECT_EQ(cleanAndCutCommitDiffs(c.in, c.limit), want) << c.name;
  }
  // The cut difference's noise is gone from what the prompt gets.
  auto out = cleanAndCutCommitDiffs({header + CommitWords(20)}, 1000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].find("diff --git"), std::string::npos);
}

TEST(CommitMsgPromptInput, LanguageNameAndThreeCommitMessages) {
  struct Case {
    const char* language;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"ZH-CN", "中文"}, {"en", "English"}, {"sv", "sv"}, {"", ""}}) {
    definition::CommitMsgGenerateParam p;
    p.requestId = "r1";
    p.preferredLanguage = c.language;
    auto in = newCommitMsgPromptInput(p);
    EXPECT_EQ(in.PreferredLanguage, c.want) << c.language;
  }
  definition::CommitMsgGenerateParam p;
  p.requestId = "r1";
  p.codeDiffs = {"+a"};
  p.commitMessages = {"m1", "m2", "m3", "m4", "m5"};
  auto in = newCommitMsgPromptInput(p);
  EXPECT_EQ(in.CommitMsgs, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(in.RequestId, "r1");
  EXPECT_EQ(in.CodeDiffs, p.codeDiffs);
  p.commitMessages = {"only"};
  EXPECT_EQ(newCommitMsgPromptInput(p).CommitMsgs, std::vector<std::string>{"only"});
}

TEST(CommitMsgNewPart, GrowingAndReplacedTexts) {
  struct Case {
    const char* last;
    const char* output;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"", "fix", "fix"},
      {"fix", "fix: typo", ": typo"},
      {"fix: typo", "fix: typo in readme", " in readme"},
      {"fix: typo", "feat: other", "feat: other"},
      {"fix", "fix", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commitMsgNewPart(c.last, c.output), c.want) << c.last << " -> " << c.output;
}

// What one generation's stream did to the outside.
struct CommitStreamRecord {
  std::vector<std::string> answers;
  std::vector<std::pair<std::string, int64_t>> finishes;
  std::vector<std::string> stages;
  std::vector<std::pair<int64_t, std::string>> reports;
  std::vector<std::string> postFiltered;

  CommitMsgStreamOps Ops() {
    CommitMsgStreamOps ops;
    ops.answer = [this](const std::string& t) { answers.push_back(t); };
    ops.finish = [this](const std::string& reason, int64_t code, const char*) { finishes.emplace_back(reason, code); };
    ops.finishBusiness = [this](const std::string& stage) { stages.push_back(stage); };
    ops.report = [this](int64_t code, const std::string& message, const std::string&) {
      reports.emplace_back(code, message);
    };
    ops.postFilter = [this](const std::string& m) { postFiltered.push_back(m); };
    return ops;
  }
};

remoting::sse::Event CommitTextEvent(const std::string& text, int status = 200) {
  json body = {{"output", {{"choices", json::array({{{"message", {{"content", text}}}}})}}}};
  return {"", json{{"body", body.dump()}, {"statusCodeValue", status}}.dump(), "", ""};
}
remoting::sse::Event CommitRawEvent(const std::string& body, int status) {
  return {"", json{{"body", body}, {"statusCodeValue", status}}.dump(), "", ""};
}
remoting::sse::Event CommitNamedEvent(const std::string& name, const std::string& data) { return {"", data, name, ""}; }

TEST(CommitMsgStreamTest, GrowingTextThenFinish) {
  CommitStreamRecord rec;
  CommitMsgStream s("r1", rec.Ops());
  EXPECT_FALSE(s.OnEvent(CommitTextEvent("fix")));
  EXPECT_FALSE(s.OnEvent(CommitRawEvent("[DONE]", 200)));
  EXPECT_FALSE(s.OnEvent(CommitTextEvent("fix: typo")));
  EXPECT_FALSE(s.OnEvent(CommitTextEvent("fix: typo in readme")));
  EXPECT_TRUE(s.OnEvent(CommitNamedEvent("finish", "[DONE]")));
  s.OnEnd(std::nullopt);
  EXPECT_EQ(rec.answers, (std::vector<std::string>{"fix", ": typo", " in readme"}));
  ASSERT_EQ(rec.finishes.size(), 1u);
  EXPECT_EQ(rec.finishes[0], (std::pair<std::string, int64_t>{"success", 200}));
  EXPECT_EQ(rec.stages, std::vector<std::string>{"complete"});
  EXPECT_EQ(rec.postFiltered, std::vector<std::string>{"fix: typo in readme"});
  EXPECT_TRUE(rec.reports.empty());
}

TEST(CommitMsgStreamTest, EveryEndSendsExactlyOneFinish) {
  const std::string errorReason = "{\"message\":\"CommitMsg generate error\"}";
  const std::string timeoutReason = "{\"message\":\"CommitMsg generate timeout\"}";
  struct Case {
    const char* name;
    std::function<void(CommitMsgStream&)> drive;
    std::pair<std::string, int64_t> finish;
    int64_t reportCode;
  };
  const std::vector<Case> cases = {
      {"error event, then more events",
       [](CommitMsgStream& s) {
         EXPECT_TRUE(s.OnEvent(CommitNamedEvent("error", "boom")));
         s.OnEvent(CommitTextEvent("late"));
         s.OnEvent(CommitNamedEvent("finish", ""));
       },
       {errorReason, 408},
       10500},
      {"refused status, then finish",
       [](CommitMsgStream& s) {
         EXPECT_TRUE(s.OnEvent(CommitRawEvent("{\"message\":\"quota\"}", 429)));
         s.OnEvent(CommitNamedEvent("finish", ""));
       },
       {"{\"message\":\"quota\"}", 429},
       10400},
      {"idle finish of the stream client is an error",
       [](CommitMsgStream& s) {
         s.OnEvent(CommitTextEvent("fi"));
         EXPECT_TRUE(s.OnEvent(CommitNamedEvent("finish", "forceFinish")));
       },
       {timeoutReason, 408},
       10408},
      {"time-out, then the subscription's time-out error",
       [](CommitMsgStream& s) {
         s.OnTimeout();
         s.OnEnd(base::Error("timeout"));
       },
       {timeoutReason, 408},
       10408},
      {"service unreachable or refusing before any event",
       [](CommitMsgStream& s) { s.OnEnd(base::Error("could not connect to stream: 503")); },
       {errorReason, 500},
       10500},
      {"stream ended without a finish event",
       [](CommitMsgStream& s) {
         s.OnEvent(CommitTextEvent("fix"));
         s.OnEnd(std::nullopt);
       },
       {errorReason, 500},
       10500},
  };
  for (const auto& c : cases) {
    CommitStreamRecord rec;
    CommitMsgStream s("r1", rec.Ops());
    c.drive(s);
    s.OnEnd(std::nullopt);
    s.OnTimeout();
    ASSERT_EQ(rec.finishes.size(), 1u) << c.name;
    EXPECT_EQ(rec.finishes[0], c.finish) << c.name;
    EXPECT_EQ(rec.stages, std::vector<std::string>{"error"}) << c.name;
    ASSERT_EQ(rec.reports.size(), 1u) << c.name;
    EXPECT_EQ(rec.reports[0].first, c.reportCode) << c.name;
    EXPECT_TRUE(rec.postFiltered.empty()) << c.name;
    EXPECT_TRUE(s.Finished()) << c.name;
  }
}

TEST(CommitMsgStreamTest, UndecodableDataIsReportedAndSkipped) {
  CommitStreamRecord rec;
  CommitMsgStream s("r1", rec.Ops());
  EXPECT_FALSE(s.OnEvent(CommitNamedEvent("", "not json")));
  EXPECT_FALSE(s.OnEvent(CommitRawEvent("{\"no\":\"output\"}", 200)));
  EXPECT_FALSE(s.OnEvent(CommitTextEvent("fix")));
  EXPECT_TRUE(s.OnEvent(CommitNamedEvent("finish", "")));
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[0], (std::pair<int64_t, std::string>{10500, "unmarshal commit message sse data failed"}));
  EXPECT_EQ(rec.reports[1], (std::pair<int64_t, std::string>{10500, "unmarshal commit message body failed"}));
  EXPECT_EQ(rec.answers, std::vector<std::string>{"fix"});
  ASSERT_EQ(rec.finishes.size(), 1u);
  EXPECT_EQ(rec.finishes[0].second, 200);
}

class CommitMsgCurrentFilePath : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("ws/src/a.go", "package a");
    tmp_.Write("out/secret.txt", "s");
    fs::create_symlink(outside_ / "secret.txt", ws_ / "link.txt");
  }
  std::string Kept(const std::string& path, bool withWorkspace = true) {
    definition::CommitMsgGenerateParam p;
    p.pluginPayloadConfig = definition::PluginPayloadConfig{};
    p.pluginPayloadConfig->currentFilePath = path;
    base::Context ctx = base::Background();
    if (withWorkspace) {
      definition::WorkspaceInfo ws;
      ws.WorkspaceFolders = {definition::WorkspaceFolder{"file://" + ws_.string(), "w"}};
      ctx = base::WithValue(ctx, definition::kContextKeyWorkspace, ws);
    }
    keepCurrentFilePathInWorkspace(ctx, p);
    return p.pluginPayloadConfig->currentFilePath;
  }
  kemor::testing::TempDir tmp_{"kcommitcur"};
  fs::path ws_ = tmp_.Path() / "ws";
  fs::path outside_ = tmp_.Path() / "out";
};

TEST_F(CommitMsgCurrentFilePath, ReadOnlyInsideAWorkspaceFolder) {
  const std::string inside = (ws_ / "src" / "a.go").string();
  struct Case {
    std::string path;
    bool workspace;
    std::string want;
  };
  const std::vector<Case> cases = {
      {inside, true, inside},
      {"file://" + inside, true, "file://" + inside},
      {(outside_ / "secret.txt").string(), true, ""},
      {(ws_ / "link.txt").string(), true, ""},
      {(ws_ / "src" / ".." / ".." / "out" / "secret.txt").string(), true, ""},
      {(ws_ / "src" / "missing.go").string(), true, ""},
      {"src/a.go", true, ""},
      {tmp_.Path().string() + "/ws2/a.go", true, ""},
      {inside, false, ""},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Kept(c.path, c.workspace), c.want) << c.path;
}

class CommitMsgGenerateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    auth::SetCachedUserInfo(nullptr);
    extension::filter::ClearCommitMsgHandlers();
  }
  static void Login() {
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u-1";
    u->Name = "ann";
    auth::SetCachedUserInfo(u);
  }
  static definition::CommitMsgGenerateParam Param() {
    definition::CommitMsgGenerateParam p;
    p.requestId = "cm-1";
    p.stream = true;
    p.codeDiffs = {"diff --git a/x b/x\n+x"};
    return p;
  }
};

TEST_F(CommitMsgGenerateTest, RefusalsBeforeAnythingIsSent) {
  auth::SetCachedUserInfo(nullptr);
  auto r = GenerateCommitMsg(base::Background(), Param());
  EXPECT_FALSE(r.isSuccess);
  EXPECT_EQ(r.ErrorMsg, "user not login");
  EXPECT_EQ(r.requestId, "cm-1");

  Login();
  int asked = 0;
  extension::filter::RegisterCommitMsgContentHandler(
      [&](const base::Context&, definition::CommitMsgGenerateParam& p) -> base::Result<std::string> {
        ++asked;
        EXPECT_EQ(p.codeDiffs, Param().codeDiffs);
        return std::string("BLOCK");
      });
  r = GenerateCommitMsg(base::Background(), Param());
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(r.isSuccess);
  EXPECT_EQ(r.ErrorMsg, "blocked by filter");

  extension::filter::ClearCommitMsgHandlers();
  extension::filter::RegisterCommitMsgContentHandler(
      [](const base::Context&, definition::CommitMsgGenerateParam&) -> base::Result<std::string> {
        return base::Fail("handler down");
      });
  r = GenerateCommitMsg(base::Background(), Param());
  EXPECT_FALSE(r.isSuccess);
  EXPECT_EQ(r.ErrorMsg, "filter error");
}

TEST_F(CommitMsgGenerateTest, FiltersSeeOnlyACurrentFileInsideTheWorkspace) {
  Login();
  kemor::testing::TempDir tmp{"kcommitflt"};
  tmp.Write("ws/a.go", "package a");
  tmp.Write("b.go", "package b");
  definition::WorkspaceInfo ws;
  ws.WorkspaceFolders = {definition::WorkspaceFolder{"file://" + (tmp.Path() / "ws").string(), "w"}};
  const auto ctx = base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
  std::vector<std::string> seen;
  extension::filter::RegisterCommitMsgContentHandler(
      [&](const base::Context&, definition::CommitMsgGenerateParam& p) -> base::Result<std::string> {
        seen.push_back(p.pluginPayloadConfig->currentFilePath);
        return std::string("BLOCK");
      });
  for (const auto& path : {(tmp.Path() / "ws" / "a.go").string(), (tmp.Path() / "b.go").string()}) {
    auto p = Param();
    p.pluginPayloadConfig = definition::PluginPayloadConfig{};
    p.pluginPayloadConfig->currentFilePath = path;
    (void)GenerateCommitMsg(ctx, p);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{(tmp.Path() / "ws" / "a.go").string(), ""}));
}

}  // namespace
}  // namespace kemor::chat
