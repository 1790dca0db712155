// The programmatic digest: its blocks, the cuts, earlier digests, the merge and the stored summary.
#include <gtest/gtest.h>

#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/coder/compact_fixture.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {
namespace {

using namespace coder::testing;

const std::string kDigestHeaderText =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:\n";
const std::string kDigestPreambleText =
    "The conversation is between an AI agent and a user.\nUse this to get up to speed, and continue helping the user "
    "as the AI agent. Do not refer to the summary, or the AI agent.\nSome contents may be omitted, indicated by "
    "\"<omitted />\".\n\n";
const std::string kDigestFooterText =
    "\nThe summary above has tool calls using the \"<previous_tool_call>\" format. However, do not attempt to make "
    "tool calls using that format, only use the tools directly available to you and use the normal tool calling "
    "format.\n";

ProgrammaticCompactor& DigestCompactor() {
  static auto* c = new ProgrammaticCompactor([](std::string_view) { return int64_t{7}; });
  return *c;
}

std::string DigestOf(const Messages& msgs, CompactResult* out = nullptr) {
  CompactContext f;
  f.SetToolsToken(100);
  CompactParams p;
  p.RequestId = "req-d";
  auto r = DigestCompactor().executeCompact(base::Background(), f, msgs, {}, p);
  EXPECT_TRUE(r);
  if (!r || r->Messages.empty()) return "";
  if (out) *out = *r;
  return r->Messages.back()->MultiContent.back().Text;
}

// The digest blocks between preamble and footer.
std::string Blocks(const std::string& digest) {
  EXPECT_EQ(digest.rfind(kDigestHeaderText + kDigestPreambleText, 0), 0u);
  EXPECT_TRUE(digest.size() >= kDigestFooterText.size() && digest.compare(digest.size() - kDigestFooterText.size(), kDigestFooterText.size(), kDigestFooterText) == 0);
  const size_t from = kDigestHeaderText.size() + kDigestPreambleText.size();
  return digest.substr(from, digest.size() - from - kDigestFooterText.size());
}

ag::MessagePtr ToolWith(const std::string& status, const ag::Json& errorMsg, const ag::Json& params = nullptr) {
  auto t = ToolMsg("c1", "read_file", "the file's whole text");
  ag::Json r = {{"Status", status}};
  if (!errorMsg.is_null()) r["errorMsg"] = errorMsg;
  t->Extra["toolCallResult"] = r;
  if (!params.is_null()) t->Extra["keyToolCallRequest"] = ag::Json{{"parameters", params}};
  return t;
}

TEST(ProgrammaticDigest, FiveMessageGolden) {
  CompactResult r;
  auto sys = Msg("system", "you are an agent");
  std::string d = DigestOf({sys, Msg("user", "first question"), AssistantCalling("short answer", {"c1"}),
                            ToolWith("FINISHED", nullptr, ag::Json{{"path", "a.go"}}), Msg("user", "second")},
                           &r);
  EXPECT_EQ(d, kDigestHeaderText + kDigestPreambleText +
                   "\n<previous_user_message>first question\n</previous_user_message>\n\n"
                   "<previous_assistant_message>\nshort answer\n</previous_assistant_message>\n"
                   "<previous_tool_call>\nTool: read_file\nArguments: {\"path\":\"a.go\"}\n<result><omitted /></result>\n"
                   "</previous_tool_call>\n"
                   "\n<previous_user_message>second\n</previous_user_message>\n\n" +
                   kDigestFooterText);
  ASSERT_EQ(r.Messages.size(), 2u);
  EXPECT_EQ(r.Messages[0], sys);
  const auto& m = *r.Messages[1];
  EXPECT_EQ(m.Role, "user");
  EXPECT_EQ(m.ResponseMeta.ID, "req-d");
  EXPECT_EQ(m.ResponseMeta.Usage.PromptTokens, 2600);
  EXPECT_EQ(m.ResponseMeta.Usage.CompletionTokens, 7);
  EXPECT_EQ(m.ResponseMeta.Usage.TotalTokens, 2607);
  EXPECT_EQ(m.ResponseMeta.Usage.PromptTokensDetails.CachedTokens, 2607);
  EXPECT_EQ(r.SummaryToken, 7);
  EXPECT_EQ(r.PromptTokens, 0);
}

TEST(ProgrammaticDigest, AssistantAndArgumentCutsEndOnCharacters) {
  const std::string k1000(1000, 'a');
  EXPECT_EQ(Blocks(DigestOf({Msg("assistant", k1000)})),
            "<previous_assistant_message>\n" + k1000 + "\n</previous_assistant_message>\n");
  EXPECT_EQ(Blocks(DigestOf({Msg("assistant", k1000 + "b")})),
            "<previous_assistant_message>\n" + k1000 + "\n<omitted />\n</previous_assistant_message>\n");
  // 999 bytes and a two-byte character: the cut keeps 999 bytes.
  std::string d = Blocks(DigestOf({Msg("assistant", std::string(999, 'a') + "\xC3\xA9")}));
  EXPECT_EQ(d, "<previous_assistant_message>\n" + std::string(999, 'a') + "\n<omitted />\n</previous_assistant_message>\n");
  EXPECT_TRUE(::kemor::util::ValidUtf8(d));

  auto argLine = [](const ag::Json& params) {
    std::string b = Blocks(DigestOf({ToolWith("FINISHED", nullptr, params)}));
    auto from = b.find("Arguments: ");
    return b.substr(from + 11, b.find('\n', from) - from - 11);
  };
  EXPECT_EQ(argLine({{"p", std::string(998, 'x')}}), "{\"p\":\"" + std::string(998, 'x') + "\"}");
  EXPECT_EQ(argLine({{"p", std::string(999, 'x')}}), "{\"p\":\"\\\"" + std::string(999, 'x') + "...<omitted />\"}");
  EXPECT_EQ(argLine({{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}");
  // The cut would split the last character: it ends before it.
  std::string multi = argLine({{"p", std::string(998, 'x') + "\xC3\xA9"}});
  EXPECT_TRUE(::kemor::util::ValidUtf8(multi));
  EXPECT_EQ(multi, "{\"p\":\"\\\"" + std::string(998, 'x') + "...<omitted />\"}");
}

TEST(ProgrammaticDigest, ToolOutcomes) {
  struct Case {
    const char* status;
    ag::Json errorMsg;
    std::string want;
  } cases[] = {{"ERROR", "file not found", "file not found"},
               {"ERROR", 42, "<omitted />"},
               {"CANCELLED", nullptr, "The user has canceled this tool invocation."},
               {"FINISHED", "ignored", "<omitted />"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Blocks(DigestOf({ToolWith(c.status, c.errorMsg)})),
              "<previous_tool_call>\nTool: read_file\n<result>" + c.want + "</result>\n</previous_tool_call>\n")
        << c.status;
  }
  EXPECT_EQ(Blocks(DigestOf({ToolMsg("c", "grep", "out")})),
            "<previous_tool_call>\nTool: grep\n<result><omitted /></result>\n</previous_tool_call>\n");
}

TEST(ProgrammaticDigest, EarlierDigestIsInlinedOnce) {
  std::string first = DigestOf({Msg("user", "one"), Msg("assistant", "two")});
  auto earlier = Msg("user", "");
  earlier->MultiContent.push_back({"text", first, nullptr});
  std::string second = DigestOf({earlier, Msg("user", "three")});
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(second, kDigestHeaderText), 1u);
  EXPECT_EQ(count(second, kDigestPreambleText), 1u);
  EXPECT_EQ(count(second, "The summary above has tool calls"), 1u);
  EXPECT_EQ(Blocks(second),
            "\n<previous_user_message>one\n</previous_user_message>\n\n"
            "<previous_assistant_message>\ntwo\n</previous_assistant_message>\n"
            "\n<previous_user_message>three\n</previous_user_message>\n\n");
  // A model summary loses its header inside a user block.
  EXPECT_EQ(Blocks(DigestOf({Msg("user", kDigestHeaderText + "the summary")})),
            "\n<previous_user_message>the summary\n</previous_user_message>\n\n");
}

TEST(ProgrammaticDigest, ContextBlocksOfUserTexts) {
  auto body = [](const std::string& text) {
    std::string b = Blocks(DigestOf({Msg("user", text)}));
    const std::string open = "\n<previous_user_message>", close = "\n</previous_user_message>\n\n";
    return b.substr(open.size(), b.size() - open.size() - close.size());
  };
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"headline after fences",
       "<git_commits><commit>\n// commit id : abc123\n\n```diff\nFix the parser\n</commit></git_commits>",
       "<git_commits>\n<commit>\n// commit id : abc123\nFix the parser\n<omitted />\n</commit>\n</git_commits>"},
      {"diff first", "<git_commits><commit>\n// commit id : abc123\ndiff --git a b\nFix\n</commit></git_commits>",
       "<git_commits>\n<commit>\n// commit id : abc123\n<omitted />\n</commit>\n</git_commits>"},
      {"ids only", "<git_commits># commit id: ff00\n</git_commits>",
       "<git_commits>\n// commit id : ff00\n<omitted />\n</git_commits>"},
      {"nothing", "<git_commits>some text</git_commits>", "<omitted />"},
      {"attached", "q <attached_files>\nfilepath: /a/b.go \ncontent\n</attached_files>",
       "q <attached_files>\n<file_contents>\nPath: /a/b.go\n<omitted />\n</file_contents>\n\n</attached_files>"},
      {"attached without path", "<attached_files>just text</attached_files>", "<attached_files>just text</attached_files>"},
      {"selected", "<selected_codes>\nfilepath: a.go#L1-L9\ncode\n</selected_codes>",
       "<selected_codes>\nfilepath: a.go#L1-L9\n<omitted />\n</selected_codes>"},
      {"other tags", "<user_info a=\"1\">me</user_info>\n  ask <rules>r</rules>", "ask "},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.in), c.want) << c.name;
}

class ProgrammaticMerge : public ChatDbFixture {};

TEST_F(ProgrammaticMerge, LastUserMessageAt61440And61441Bytes) {
  const std::string blocks =
      "<attached_files>\nfilepath: a.go\nbody\n</attached_files><user_info>me</user_info>"
      "<git_commits># commit id: ab12\n</git_commits>";
  for (size_t size : {61440u, 61441u}) {
    std::string text = blocks + std::string(size - blocks.size(), 'z');
    auto user = Msg("user", text);
    auto merged = DigestCompactor().mergeMessages(base::Background(), {Msg("system", "s"), user}, {Msg("user", "digest")}, "",
                                            true);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 2u);
    const std::string& got = merged->back()->Content;
    EXPECT_EQ(got.find("<user_info>me</user_info>") != std::string::npos, true) << size;
    EXPECT_EQ(got.find("// commit id : ab12") != std::string::npos, true) << size;
    EXPECT_EQ(got.find("body") == std::string::npos, size == 61441u) << size;
  }
}

TEST_F(ProgrammaticMerge, KeepLastWithPartsAndWithoutKeepLast) {
  auto user = Msg("user", "");
  auto img = std::make_shared<ag::ChatMessageImageURL>();
  img->URL = "data:image/png;base64,AA";
  user->MultiContent = {{"image_url", "", img}, {"text", "<user_query>why</user_query>", nullptr}, {"text", "other", nullptr}};
  auto merged = DigestCompactor().mergeMessages(base::Background(), {user}, {Msg("user", "digest")}, "rules", true);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 2u);
  const auto& parts = merged->back()->MultiContent;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Text, "rules");
  EXPECT_EQ(parts[1].Text, "<user_query>why</user_query>");

  auto digest = Msg("user", "");
  digest->MultiContent = {{"text", "d", nullptr}};
  auto plain = DigestCompactor().mergeMessages(base::Background(), {Msg("user", "q")}, {Msg("system", "s"), digest}, "", false);
  ASSERT_TRUE(plain);
  ASSERT_EQ(digest->MultiContent.size(), 2u);
  EXPECT_EQ(digest->MultiContent[1].Text, "");
}

TEST_F(ProgrammaticMerge, SummaryStoredWithoutSystemMessage) {
  Row("s1", "r1", "m1", *Msg("user", "q"), 1);
  Row("s1", "r1", "m2", *Msg("assistant", "a"), 2);
  auto m = Memory(100000, {Msg("system", "sys"), Msg("user", "first"), Msg("assistant", "bad \xFF byte"),
                           Msg("user", "second")});
  (void)DigestCompactor().IsShouldCompact(base::Background(), m, 0, 1.0);
  CompactParams p;
  p.RequestId = "r1";
  p.IsKeepLastUserQuery = true;
  auto [r, st] = CompactTemplate(base::Background(), m, DigestCompactor(), p);
  ASSERT_TRUE(st) << st.error().String();
  ASSERT_EQ(m->Messages().size(), 3u);  // system, digest, last user message
  auto row = RowById("m2");
  EXPECT_EQ(row.summaryModified, 0);
  ASSERT_TRUE(::kemor::util::ValidUtf8(row.summary));
  auto stored = ag::Json::parse(row.summary);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["role"], "user");
  EXPECT_EQ(stored[1]["content"], "second");
  EXPECT_TRUE(RowById("m1").summary.empty());

  auto lone = DigestCompactor().postProcess(base::Background(), {Msg("system", "s")}, "r1");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().String(), "failed to summary messages");
}

}  // namespace
}  // namespace kemor::chat::agents::coder::compact
