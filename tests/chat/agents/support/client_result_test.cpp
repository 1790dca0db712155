// The client's picture of tool results: line offsets of semantic hits by tool, wiki de-duplication, grep
// lines, folder listings, read ranges, and results without a picture.
#include "chat/agents/support/client_result.h"

#include <gtest/gtest.h>

#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/file/grep_code_types.h"
#include "chat/agents/tool/file/list_dir.h"
#include "codebase/tool_result.h"

namespace kemor::chat::agents::support {
namespace {

using Json = ::kemor::definition::Json;

std::any SemanticHits() {
  auto s = std::make_shared<codebase::SemanticSearchResult>();
  s->Documents.push_back({"/w/a.go", "a.go", 0, 9, "symbol", "", "", "", ""});
  s->Documents.push_back({"/w/a.go", "a.go", 20, 29, "code", "", "", "", ""});
  s->Documents.push_back({"", "", 0, 0, "wiki", "wiki", "w1", "T", "S"});
  s->Documents.push_back({"", "", 3, 4, "wiki", "wiki", "w1", "T", "S"});
  auto r = std::make_shared<codebase::CodebaseToolResult>();
  r->Type = codebase::kResultTypeSemanticSearch;
  r->Result = s;
  return r;
}

TEST(ConvertResultForClient, SemanticHitsByTool) {
  auto one = ConvertResultForClient(base::Background(), "search_codebase", SemanticHits());
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 3u);  // the second wiki chunk with the same key is dropped
  EXPECT_EQ((*one)[0], Json::parse(R"({"fileName":"a.go","path":"/w/a.go","startLine":1,"endLine":10,"type":"code"})"));
  EXPECT_EQ((*one)[1]["startLine"], 21);
  EXPECT_EQ((*one)[2], Json::parse(R"({"startLine":1,"endLine":1,"type":"wiki","wikiId":"w1","wikiTitle":"T","wikiSubtitle":"S"})"));
  for (const char* tool : {"lsp", "search_symbol"}) {
    auto zero = ConvertResultForClient(base::Background(), tool, SemanticHits());
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ((*zero)[0].value("startLine", -1), -1) << tool;  // 0 is left out
    EXPECT_EQ((*zero)[0]["endLine"], 9) << tool;
  }
}

TEST(ConvertResultForClient, FileResults) {
  auto grep = std::make_shared<tool::file::GrepCodeResponse>();
  tool::file::LineItem l;
  l.Path = "/w/b.go";
  l.FileName = "b.go";
  l.Line = 42;
  grep->Lines.push_back(l);
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "grep_code", std::any(grep)),
            Json::parse(R"([{"fileName":"b.go","path":"/w/b.go","startLine":42,"endLine":42}])"));

  auto dir = std::make_shared<tool::file::ListDirResponse>();
  dir->Files.push_back({"src", "/w/src", 0, true, 3});
  dir->Files.push_back({"a.txt", "/w/a.txt", 12, false, 0});
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "list_dir", std::any(dir)),
            Json::parse(R"([{"fileName":"src","path":"/w/src","fileCount":3,"type":"directory"},)"
                        R"({"fileName":"a.txt","path":"/w/a.txt","fileSize":12,"type":"file"}])"));

  auto read = std::make_shared<tool::codebase::ReadFileResponse>();
  read->Path = "C:\\w\\c.go";
  read->StartLine = 1;
  read->EndLine = 5;
  read->IsEntire = true;
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "read_file", std::any(read)),
            Json::parse(R"([{"fileName":"c.go","path":"C:\\w\\c.go","startLine":1,"endLine":5,"isEntire":true}])"));
}

TEST(ConvertResultForClient, NothingWithoutAPicture) {
  EXPECT_FALSE(ConvertResultForClient(base::Background(), "x", std::any()).has_value());
  EXPECT_FALSE(ConvertResultForClient(base::Background(), "x", std::any(std::make_shared<int>(3))).has_value());
  auto other = std::make_shared<codebase::CodebaseToolResult>();
  other->Type = "graph";
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "lsp", std::any(other)), Json::parse(R"({"type":"graph"})"));
}

}  // namespace
}  // namespace kemor::chat::agents::support
