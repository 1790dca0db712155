#include <gtest/gtest.h>

#include "console/tavish/callbacks.h"
#include "support/test_util.h"

namespace kemor::console::tavish {
namespace {

TEST(DefaultCallbackHandler, ReadFileAnswersTheFileText) {
  kemor::testing::TempDir dir("kcb");
  std::string file = dir.Write("a.go", "\xEF\xBB\xBFpackage a\n");
  DefaultCallbackHandler handler;
  struct Case {
    const char* name;
    Json parameters;
    bool success;
    std::string content;       // success: the content
    std::string errorPrefix;   // no success: the beginning of the message
  } cases[] = {
      {"a file", Json{{"file_path", file}}, true, "package a\n", ""},
      {"a folder", Json{{"file_path", dir.Path().string()}}, false, "", "Read file error: is dir"},
      {"a missing file", Json{{"file_path", dir.File("none.go")}}, false, "", "Read file error: "},
      {"no path", Json::object(), false, "", "Missing file_path"},
      {"a path that is no text", Json{{"file_path", 3}}, false, "", "Missing file_path"},
      {"no parameters object", Json("x"), false, "", "Missing file_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = handler.OnToolInvoke("s", "r", "tc", "read_file", c.parameters, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->toolCallId, "tc");
    EXPECT_EQ(r->name, "read_file");
    EXPECT_EQ(r->success, c.success);
    if (c.success) {
      EXPECT_EQ(r->result, Json({{"content", c.content}}));
      EXPECT_EQ(r->errorMessage, "");
    } else {
      EXPECT_TRUE(r->errorMessage.starts_with(c.errorPrefix)) << r->errorMessage;
      EXPECT_TRUE(r->result.is_null());
    }
  }
}

}  // namespace
}  // namespace kemor::console::tavish
