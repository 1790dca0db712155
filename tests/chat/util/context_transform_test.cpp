#include "chat/util/context_transform.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/transport/handler/rpc/standin_deps.h"

namespace kemor::chat::util {
namespace {

using definition::Json;

definition::CustomContextProviderExtra Extra(const std::string& name, const std::string& content, Json extra) {
  definition::CustomContextProviderExtra e;
  e.Name = name;
  e.SelectedItem.Content = content;
  e.SelectedItem.Extra = std::move(extra);
  return e;
}

definition::AskParams AskOf(const std::string& task, Json context) {
  definition::AskParams ask;
  ask.sessionId = "no-such-session";
  ask.chatTask = task;
  ask.chatContext = std::move(context);
  return ask;
}

TEST(TransformChatContext, SelectedCodeAndImagesComeFromTheProviders) {
  const std::vector<definition::CustomContextProviderExtra> extras = {
      Extra("selectedCode", "int x;", Json::object()), Extra("image", "", {{"imgUrl", "https://i/a.png"}}),
      Extra("image", "", {{"imgUrl", 5}})};
  auto withCode = TransformChatContext(base::Background(), AskOf("OTHER", {{"text", "q"}}), extras);
  EXPECT_EQ(withCode.chatContext["code"], "int x;");
  // An existing "code" entry stays, even an empty one.
  auto kept = TransformChatContext(base::Background(), AskOf("OTHER", {{"text", "q"}, {"code", ""}}), extras);
  EXPECT_EQ(kept.chatContext["code"], "");
  // Free input: the images are the providers' alone, whatever the client sent.
  auto free = TransformChatContext(base::Background(),
                                   AskOf("FREE_INPUT", {{"text", "q"}, {"imageUrls", {"https://x"}}}), extras);
  EXPECT_EQ(free.chatContext["imageUrls"], Json::array({"https://i/a.png"}));
  auto none = TransformChatContext(base::Background(), AskOf("FREE_INPUT", {{"imageUrls", {"https://x"}}}), {});
  const Json& noImages = none.chatContext["imageUrls"];
  EXPECT_TRUE(noImages.is_null() || (noImages.is_array() && noImages.empty())) << noImages.dump();
}

TEST(TransformChatContext, ExplainCodeAndTestCaseByFileIndex) {
  const Json loose = {{"text", "explain"},      {"code", "f()"},   {"language", "go"}, {"preferredLanguage", "en"},
                      {"filePath", "/w/a.go"},  {"fileCode", "package a"}, {"localeLang", "zh"},
                      {"selectionCode", "f()"}, {"extra", {{"k", "v"}}}};
  auto index = std::make_shared<FileIndex>(definition::WorkspaceInfo{});
  struct Case {
    const char* name;
    std::string task;
    Json context;
    std::shared_ptr<FileIndex> index;
    Json want;  // the context after the transform
  };
  const std::vector<Case> cases = {
      {"explain, no index", "EXPLAIN_CODE", loose, nullptr,
       {{"text", "explain"}, {"code", "f()"}, {"language", "go"}, {"preferredLanguage", "en"}}},
      {"explain, index without the meta index", "EXPLAIN_CODE", loose, index,
       {{"text", "explain"},
        {"code", "f()"},
        {"language", "go"},
        {"preferredLanguage", "en"},
        {"extra", {{"k", "v"}, {"enable_explain_code_graph", true}}}}},
      {"explain without file", "EXPLAIN_CODE", {{"text", "explain"}}, index, {{"text", "explain"}}},
      // No test code without the parse: the loose context stays.
      {"test case, no index", "GENERATE_TESTCASE", loose, nullptr, loose},
      {"test case, index", "GENERATE_TESTCASE", loose, index, loose},
      {"test case without file", "GENERATE_TESTCASE", {{"text", "t"}}, nullptr, {{"text", "t"}}},
  };
  for (const auto& c : cases) {
    auto out = TransformChatContext(base::Background(), AskOf(c.task, c.context), {}, c.index);
    Json got = out.chatContext;
    // The typed record writes its always-present keys empty; compare the keys that carry values.
    for (auto it = got.begin(); it != got.end();) {
      const bool empty = it->is_null() || ((it->is_array() || it->is_object()) && it->empty()) ||
                         (it->is_string() && it->get_ref<const std::string&>().empty());
      it = empty && !c.want.contains(it.key()) ? got.erase(it) : std::next(it);
    }
    // Keys compared without their order.
    EXPECT_EQ(nlohmann::json::parse(got.dump()), nlohmann::json::parse(c.want.dump())) << c.name;
  }
}

TEST(TransformChatContext, TerminalTasksCarryTheMachineEnvironment) {
  auto gen = TransformChatContext(base::Background(), AskOf("TERMINAL_COMMAND_GENERATION", {{"terminalLanguage", "zsh"}}), {});
  EXPECT_EQ(gen.chatContext["terminalLanguage"], "shell");
  EXPECT_EQ(gen.chatContext["env"], MachineEnvironment2String());
  EXPECT_NE(MachineEnvironment2String().find("命令解释器为:"), std::string::npos);
  auto fix = TransformChatContext(base::Background(), AskOf("TERMINAL_EXPLAIN_FIX", {{"terminalContent", "boom"}}), {});
  EXPECT_EQ(fix.chatContext["terminalContent"], "boom");
  EXPECT_EQ(fix.chatContext["env"], MachineEnvironment2String());
}

TEST(TransformChatContext, ARetryWithoutHistoryKeepsItsContext) {
  const Json ctx = {{"text", "Retry"}, {"localeLang", "en"}};
  auto out = TransformChatContext(base::Background(), AskOf("RETRY_TASK", ctx), {});
  EXPECT_EQ(out.chatContext, ctx);
}

}  // namespace
}  // namespace kemor::chat::util
