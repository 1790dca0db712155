#include "definition/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_util.h"

namespace kemor::definition {
namespace {

TEST(Workspace, PathsFromContextAndFolders) {
  EXPECT_EQ(GetWorkspacePathFromContext(base::Background()), "");
  EXPECT_EQ(GetWorkspacePathFromContext(WithWorkspace(base::Background(), WorkspaceInfo{})), "");
  WorkspaceInfo w{{{"file:///Users/a/project", "project"}, {"file:///b/c%20d", "c d"}}};
  EXPECT_EQ(GetWorkspacePathFromContext(WithWorkspace(base::Background(), w)), "/Users/a/project");
  EXPECT_EQ(w.GetWorkspaceFolder(), std::make_pair(std::string("/Users/a/project"), true));
  EXPECT_EQ(w.Hash(), "file:///Users/a/project");
  EXPECT_EQ(w.GetWorkspaceFolders(), (std::vector<std::string>{"/Users/a/project", "/b/c d"}));
  EXPECT_EQ(WorkspaceFolder({"file:///C:/x/../y", ""}).GetRootPath(), "C:/y");
  EXPECT_EQ(WorkspaceFolder({"/plain/path", ""}).GetRootPath(), "/plain/path");
  EXPECT_EQ(WorkspaceInfo{}.GetWorkspaceFolder(), std::make_pair(std::string(), false));
  EXPECT_EQ(WorkspaceInfo{}.Hash(), "");
}

TEST(Workspace, EmptyWorkspaceRule) {
  struct Case {
    std::vector<WorkspaceFolder> folders;
    bool empty;
  } cases[] = {{{}, true}, {{{"", "a"}, {"file:///x", "x"}}, true}, {{{"file:///x", "x"}}, false}};
  for (const auto& c : cases) EXPECT_EQ(WorkspaceFoldersInitializeParams{c.folders}.IsEmptyWorkspace(), c.empty);
}

TEST(Workspace, NewWorkspaceInfoKeepsThePath) {
  auto w = NewWorkspaceInfo("/a/b/proj");
  ASSERT_EQ(w.WorkspaceFolders.size(), 1u);
  EXPECT_EQ(w.WorkspaceFolders[0].uri, "/a/b/proj");
  EXPECT_EQ(w.WorkspaceFolders[0].name, "proj");
  EXPECT_EQ(GetWorkspacePathFromContext(WithWorkspace(base::Background(), w)), "/a/b/proj");
}

TEST(Records, JsonKeysOrderOptionalAndCaseInsensitiveRead) {
  EXPECT_EQ(Encode(IdeConfig{"s", "", "v"}), R"({"ideSeries":"s","ideVersion":"v"})");
  EXPECT_EQ(Encode(CodeReference{"", "f.go", "x", "K"}), R"({"fileName":"f.go","code":"x","key":"K"})");
  EXPECT_EQ(Encode(WorkspaceInfo{{{"u", "n"}}}), R"({"WorkspaceFolders":[{"uri":"u","name":"n"}]})");
  EXPECT_EQ(Encode(BusinessInfo{.product = "p", .begin_at = 5}), R"({"product":"p","begin_at":5})");
  EXPECT_EQ(Encode(BuildSystemErrorResponse()),
            R"({"requestId":"","success":false,"errorCode":"500","errorMessage":"Sorry, something went wrong. Please try again","data":null})");

  auto w = Json::parse(R"({"workspaceFolders":[{"URI":"file:///q","Name":"q","other":1}],"unknown":true})").get<WorkspaceInfo>();
  ASSERT_EQ(w.WorkspaceFolders.size(), 1u);
  EXPECT_EQ(w.WorkspaceFolders[0].uri, "file:///q");
  EXPECT_EQ(w.WorkspaceFolders[0].name, "q");
  // exact match wins over a case-insensitive one
  auto ide = Json::parse(R"({"IDESERIES":"upper","ideSeries":"exact"})").get<IdeConfig>();
  EXPECT_EQ(ide.ideSeries, "exact");

  BaseResult r = Json::parse(R"({"errorCode":"","result":5})").get<BaseResult>();
  EXPECT_TRUE(r.IsSuccess());
  EXPECT_TRUE(r.Result.is_null());
  EXPECT_FALSE(Json::parse(R"({"errorCode":"E1","success":true})").get<BaseResult>().IsSuccess());
}

TEST(Records, EmptyListsExtrasAndValuesThatAreNotObjects) {
  const std::pair<std::string, std::string> written[] = {
      {Encode(WorkspaceInfo{}), R"({"WorkspaceFolders":[]})"},
      {Encode(WorkspaceFoldersInitializeParams{}), R"({"workspaceFolders":[]})"},
      {Encode(BaseResult{"r", "", "", Json::object(), nullptr}), R"({"requestId":"r","errorCode":"","errorMessage":"","Result":null})"},
      {Encode(BaseResult{"", "E", "m", Json{{"a", 1}}, 2}),
       R"({"requestId":"","errorCode":"E","errorMessage":"m","extraInfo":{"a":1},"Result":2})"},
      {Encode(ContextItem{"i", "n", "k", nullptr, Json::object(), "p"}),
       R"({"identifier":"i","name":"n","key":"k","value":null,"extra":{},"contextProviderName":"p"})"},
      {Encode(NotificationError{"c", "m", "r", nullptr}), R"({"code":"c","message":"m","requestId":"r","extra":null})"},
  };
  for (const auto& [got, want] : written) EXPECT_EQ(got, want);

  // Records read from a value that is not an object stay as they were.
  WorkspaceInfo w{{{"u", "n"}}};
  from_json(Json("text"), w);
  ASSERT_EQ(w.WorkspaceFolders.size(), 1u);
  EXPECT_EQ(w.WorkspaceFolders[0].uri, "u");
  IdeConfig ide{"s"};
  from_json(Json::array({1}), ide);
  EXPECT_EQ(ide.ideSeries, "s");
  auto folders = Json::parse(R"({"WorkspaceFolders":[5,{"uri":"u2"}]})").get<WorkspaceInfo>();
  ASSERT_EQ(folders.WorkspaceFolders.size(), 2u);
  EXPECT_EQ(folders.WorkspaceFolders[1].uri, "u2");
  // ContextItem keeps a null value and extra it was given.
  auto item = Json::parse(R"({"value":null,"EXTRA":null})").get<ContextItem>();
  EXPECT_TRUE(item.value.is_null());
  EXPECT_TRUE(item.extra.is_null());
}

TEST(Records, ResponsesAndPages) {
  auto ok = NewSuccessResponse(Json{{"a", 1}});
  EXPECT_TRUE(ok.success);
  auto bad = BuildErrorResponse("E", "m");
  EXPECT_FALSE(bad.success);
  EXPECT_TRUE(bad.data.is_null());
  EXPECT_EQ((PageInfo{3, 20}.GetStartRow()), 40);

  auto err = core::errors::New(10500, "boom");
  auto page = NewErrorPageResult<int>(20, 3, err);
  EXPECT_FALSE(page.success);
  EXPECT_EQ(page.pageSize, 20);
  EXPECT_EQ(page.page, 3);
  EXPECT_TRUE(page.records.empty());
  EXPECT_EQ(page.reason, "error: code = 10500 message = boom details = []");
  ASSERT_NE(page.error, nullptr);
  EXPECT_NE(page.error, err);  // a copy
  auto empty = NewEmptyPageResult<int>(10, 1);
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.total, 0);
}

TEST(Ids, DigestsAndLanguage) {
  EXPECT_EQ(GetWorkspaceId("").size(), 32u);
  EXPECT_EQ(GetWorkspaceId(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_NE(GetWorkspaceId("/a/b"), GetWorkspaceId("/a/b/"));
  EXPECT_EQ(GetFileId("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(GetFileId("abc"), GetFileId(std::string("abc")));

  struct Case {
    const char* code;
    const char* desc;
  } cases[] = {{"en-US", "English(English)"}, {"zh-CN", "Chinese(中文)"}, {"it", "it"}, {"pt-BR", "Portuguese(Português)"}};
  for (const auto& c : cases) EXPECT_EQ(GetPreferredLanguageDesc(c.code), c.desc);
}

class VirtualFileTest : public ::testing::Test {
 protected:
  kemor::testing::TempDir tmp_{"kvf"};
  std::filesystem::path dir_ = tmp_.Path();
};

TEST_F(VirtualFileTest, LoadsOnceAndSharesBetweenCopies) {
  auto path = (dir_ / "a.txt").string();
  std::ofstream(path) << "one\ntwo\n";
  VirtualFile f(path);
  VirtualFile copy = f;
  EXPECT_EQ(f.GetFileContentLineFeed(), 0);  // nothing read yet
  std::vector<std::thread> readers;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      auto c = copy.GetFileContent();
      if (c && *c == "one\ntwo\n") ++good;
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(good, 8);
  std::ofstream(path) << "changed";
  EXPECT_EQ(*f.GetFileContent(), "one\ntwo\n");  // kept, not read again
  EXPECT_EQ(f.GetFileContentLineFeed(), 2);
  EXPECT_EQ(f.GetFilePath(), path);
}

TEST_F(VirtualFileTest, FailedReadIsRetried) {
  auto path = (dir_ / "later.txt").string();
  VirtualFile f(path);
  EXPECT_FALSE(f.GetFileContent().has_value());
  std::ofstream(path) << "now";
  auto c = f.GetFileContent();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, "now");
  EXPECT_EQ(*VirtualFile("/none", "given").GetFileContent(), "given");
}

}  // namespace
}  // namespace kemor::definition
