#include "chat/chains/context_provider.h"

#include <gtest/gtest.h>

#include "chat/util/context_transform.h"
#include "extension/provider/provider.h"

namespace kemor::chat::chains {
namespace {

using definition::Json;

Json Provider(const std::string& name, const std::string& identifier, Json selected) {
  return Json{{"identifier", identifier}, {"name", name}, {"selectedItem", std::move(selected)}};
}

TEST(PrepareContextProviderExtras, ProviderKindsAreResolvedOrLeftOut) {
  extension::provider::SetContextProviderInvoker(
      [](const base::Context&, const std::string& id, const std::string&, const std::string&,
         const std::string& payload) -> base::Result<std::vector<definition::ContextItem>> {
        if (id == "broken") return base::Fail("host failed");
        definition::ContextItem i;
        i.identifier = id;
        i.value = "resolved:" + payload;
        return std::vector<definition::ContextItem>{i};
      });
  const std::string attachment(200000, 'a');
  const std::string dom(kDomElementMaxChars, 'd');
  definition::AskParams ask;
  ask.chatContext = Json{{"text", "question"}};
  ask.extra["context"] = Json::array({
      Provider("attachment", "att", {{"name", "a.txt"}, {"content", attachment}}),
      Provider("questDesign", "qd", {{"content", "design"}}),
      Provider("jira", "broken", {{"name", "J-1"}}),
      Provider("jira", "good", {{"name", "J-2"}}),
      Provider("teamDocs", "td", {{"identifier", ""}}),
      Provider("file", "img", {{"extra", {{"fileType", "image"}, {"contentData", "bytes"}}}}),
      Provider("domElement", "dom", {{"content", dom}}),
  });
  auto got = PrepareContextProviderExtras(base::Background(), ask);
  std::map<std::string, definition::CustomContextProviderExtra> byId;
  for (const auto& p : got) byId[p.Identifier] = p;
  EXPECT_EQ(got.size(), 5u);
  EXPECT_FALSE(byId.contains("qd"));
  EXPECT_FALSE(byId.contains("broken"));
  ASSERT_TRUE(byId.contains("att"));
  ASSERT_EQ(byId["att"].ParsedContextItems.size(), 1u);
  EXPECT_EQ(byId["att"].ParsedContextItems[0].value.get<std::string>().size(), kAttachmentMaxBytes);
  ASSERT_EQ(byId["good"].ParsedContextItems.size(), 1u);
  EXPECT_EQ(byId["good"].ParsedContextItems[0].value, "resolved:question");
  EXPECT_TRUE(byId["td"].ParsedContextItems.empty());
  ASSERT_EQ(byId["img"].ParsedContextItems.size(), 1u);
  EXPECT_TRUE(byId["img"].ParsedContextItems[0].value.is_null());
  EXPECT_EQ(byId["dom"].ParsedContextItems[0].value.get<std::string>(), dom);
  // The ask's extra now holds the resolved list.
  ASSERT_TRUE(ask.extra["context"].is_array());
  EXPECT_EQ(ask.extra["context"].size(), 5u);
  extension::provider::SetContextProviderInvoker(nullptr);

  definition::AskParams none;
  none.extra["other"] = 1;
  EXPECT_TRUE(PrepareContextProviderExtras(base::Background(), none).empty());
  EXPECT_FALSE(none.extra.contains("context"));
}

TEST(RemoteProviderPath, RelativePathsStayUnderTheProject) {
  struct Case {
    std::string root, rel, want;
  };
  const Case cases[] = {
      {"/work/p", "src\\a.go", "/work/p/src/a.go"},
      {"/work/p", "./src/../b.go", "/work/p/b.go"},
      {"/work/p", "../q/secret", ""},
      {"/work/p", "src/../../etc/passwd", ""},
      {"/work/p/", "a", "/work/p/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteProviderPath(c.root, c.rel), c.want) << c.rel;
}

std::string Lines(int n, const char* eol) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += eol;
    s += "line " + std::to_string(i);
  }
  return s;
}

TEST(TruncateTerminalLines, LongOutputKeepsItsHeadAndTail) {
  const std::string exact = Lines(210, "\r\n");
  EXPECT_EQ(util::TruncateTerminalLines(exact), exact);
  const std::string over = Lines(211, "\n");
  const std::string cut = util::TruncateTerminalLines(over);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n') + 1, 201);
  EXPECT_TRUE(cut.starts_with("line 0\n"));
  EXPECT_NE(cut.find("line 49\n// This is the omitted part\nline 61\n"), std::string::npos);
  EXPECT_TRUE(cut.ends_with("line 210"));
  // Over 60000 bytes after the line cut: 20000 head bytes and 40000 tail bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += std::string(500, 'w') + "\n";
  const std::string bytes = util::TruncateTerminalLines(wide);
  EXPECT_EQ(bytes.size(), 20000 + 40000 + std::string("\n// This is the omitted part\n").size());
  // Few lines are never cut, however long.
  const std::string fewWide = std::string(70000, 'w') + "\r\nend";
  EXPECT_EQ(util::TruncateTerminalLines(fewWide), fewWide);
}

TEST(MachineEnvironment, ThreeLinesFilledOnce) {
  const std::string env = util::MachineEnvironment2String();
  EXPECT_EQ(std::count(env.begin(), env.end(), '\n'), 2);
  EXPECT_TRUE(env.starts_with("操作系统为:"));
  EXPECT_EQ(util::MachineEnvironment2String(), env);
}

}  // namespace
}  // namespace kemor::chat::chains
