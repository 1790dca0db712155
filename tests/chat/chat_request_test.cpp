// The request of a chat ask: service names, the message form, history items of stored records, retries
// and the route values of each road.
#include <gtest/gtest.h>

#include "chat/chat_request.h"
#include "chat/chatter.h"
#include "extension/filter/filter.h"

namespace kemor::chat {
namespace {

using definition::Json;

definition::AskParams AskOf(const std::string& task, const std::string& sessionType = "chat") {
  definition::AskParams a;
  a.requestId = "r1";
  a.sessionId = "s1";
  a.chatTask = task;
  a.sessionType = sessionType;
  return a;
}

TEST(ChatRequest, ServiceNameByRoad) {
  struct Case {
    std::string sessionType, task, repeatedTask, want;
  };
  const Case cases[] = {
      {"inline", "EXPLAIN_CODE", "", "agent_chat_generation"},
      {"chat", "EXPLAIN_CODE", "", "chat_ask"},
      {"chat", "TERMINAL_COMMAND_GENERATION", "", "chat_ask"},
      {"chat", "RETRY_TASK", "EXPLAIN_CODE", "chat_ask"},
      {"chat", "RETRY_TASK", "FREE_INPUT", "agent_chat_generation"},
      {"chat", "FREE_INPUT", "", "agent_chat_generation"},
      {"chat", "explain_code", "", "agent_chat_generation"},
  };
  for (const auto& c : cases) {
    definition::RemoteChatAsk remote;
    remote.chat_task = c.repeatedTask;
    EXPECT_EQ(getRemoteServiceName(remote, AskOf(c.task, c.sessionType)), c.want) << c.sessionType << " " << c.task;
  }
}

TEST(ChatRequest, MessageFormOrdersHistorySystemUser) {
  definition::RemoteChatAsk req;
  req.system_role_content = "";
  req.chat_prompt = "now";
  req.prompt_history = {{"q1", "a1", {}}, {"", "only bot", {}}, {"", "", {"http://img/1"}}, {"q3", "", {}}};
  ConvertToOpenApiFormat(req);
  ASSERT_EQ(req.messages.size(), 7u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"user", "q1"}, {"assistant", "a1"}, {"assistant", "only bot"}, {"user", ""}, {"user", "q3"}, {"system", ""}, {"user", "now"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(req.messages[i]["role"], want[i].first) << i;
    EXPECT_EQ(req.messages[i]["content"], want[i].second) << i;
  }
  // The image item has a text part and an image part.
  ASSERT_EQ(req.messages[3]["contents"].size(), 2u);
  EXPECT_EQ(req.messages[3]["contents"][0], Json({{"type", "text"}, {"text", ""}}));
  EXPECT_EQ(req.messages[3]["contents"][1]["image_url"]["url"], "http://img/1");
  EXPECT_EQ(req.messages[3]["contents"][1]["image_url"]["mime_type"], "image/png");
  EXPECT_TRUE(req.prompt_history.empty());
  EXPECT_EQ(req.agent_id, "agent_common");
  EXPECT_EQ(req.task_id, "common");

  definition::RemoteChatAsk bare;
  bare.chat_prompt = "q";
  bare.image_urls = {"u1", "u2"};
  ConvertToOpenApiFormat(bare);
  ASSERT_EQ(bare.messages.size(), 2u);
  EXPECT_EQ(bare.messages[1]["contents"].size(), 3u);
}

TEST(ChatRequest, StoredRecordsBecomeHistoryItems) {
  struct Case {
    std::string name;
    definition::ChatRecord record;
    std::string user, bot;
    std::vector<std::string> images;
  };
  auto rec = [](std::string prompt, std::string context, std::string question, std::string answer,
                std::string summary, std::string extra) {
    definition::ChatRecord r;
    r.chatPrompt = std::move(prompt);
    r.chatContext = std::move(context);
    r.question = std::move(question);
    r.answer = std::move(answer);
    r.summary = std::move(summary);
    r.extra = std::move(extra);
    return r;
  };
  const std::string toolBlock = "```toolCall::read_file::c1::INIT\n{\"a\":1}\n```";
  const std::string imageExtra =
      R"({"context":[{"identifier":"i","name":"image","selectedItem":{"extra":{"imgUrl":"http://i/1"}}},)"
      R"({"name":"file","selectedItem":{"extra":{"imgUrl":"http://i/2"}}}]})";
  const Case cases[] = {
      {"prompt wins", rec("p", R"({"chatPrompt":"cp","text":"t"})", "q", "a", "s", ""), "p", "a", {}},
      {"context prompt", rec("", R"({"chatPrompt":"cp","text":"t"})", "q", "a", "", ""), "cp", "a", {}},
      {"context text", rec("", R"({"chatPrompt":"","text":"t"})", "q", "", "sum", ""), "t", "sum", {}},
      {"question", rec("", "not json", "q", "", "", ""), "q", "", {}},
      {"tool block only", rec("", "", "q", toolBlock, "", ""), "q", "", {}},
      {"tool block inside", rec("", "", "q", "before" + toolBlock + "after", "", ""), "q", "beforeafter", {}},
      {"images", rec("", "", "q", "a", "", imageExtra), "q", "a", {"http://i/1"}},
      {"extra without context", rec("", "", "q", "a", "", R"({"x":1})"), "q", "a", {}},
      {"extra not json", rec("", "", "q", "a", "", "{"), "q", "a", {}},
  };
  for (const auto& c : cases) {
    auto items = buildChatHistory({c.record});
    ASSERT_EQ(items.size(), 1u) << c.name;
    EXPECT_EQ(items[0].user, c.user) << c.name;
    EXPECT_EQ(items[0].bot, c.bot) << c.name;
    EXPECT_EQ(items[0].userImageUrls, c.images) << c.name;
  }
  EXPECT_TRUE(buildChatHistory({}).empty());
}

TEST(ChatRequest, CommandMarkOfAStoredExtra) {
  EXPECT_TRUE(isCustomCommandByChatExtra(R"({"command":{"identifier":"c"}})"));
  EXPECT_FALSE(isCustomCommandByChatExtra(""));
  EXPECT_FALSE(isCustomCommandByChatExtra(R"({"cmd":1})"));
  EXPECT_FALSE(isCustomCommandByChatExtra(R"(["command"])"));
  EXPECT_FALSE(isCustomCommandByChatExtra("command"));
}

TEST(ChatRequest, RetryRepeatsTheNewestRecord) {
  auto record = [](const std::string& id, const std::string& task, const std::string& extra) {
    definition::ChatRecord r;
    r.requestId = id;
    r.chatTask = task;
    r.question = "question " + id;
    r.answer = "answer " + id;
    r.chatContext = R"({"chatPrompt":"prompt )" + id + R"(","text":"t"})";
    r.systemRoleContent = "sys " + id;
    r.codeLanguage = "go";
    r.extra = extra;
    return r;
  };
  definition::RemoteChatAsk started;
  started.parameters = {{"top_k", 3}};
  started.chat_history = {definition::ChatHistoryItem{}};

  auto none = buildAskParamsForRetry(base::Background(), AskOf("RETRY_TASK"), {}, nullptr, started);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().String(), "retry task without history records");

  auto one = buildAskParamsForRetry(base::Background(), AskOf("RETRY_TASK"), {record("a", "EXPLAIN_CODE", "")}, nullptr, started);
  ASSERT_TRUE(one.has_value());
  EXPECT_FALSE(one->is_reply);
  EXPECT_TRUE(one->chat_history.empty());
  EXPECT_TRUE(one->prompt_history.empty());
  EXPECT_EQ(one->chat_task, "EXPLAIN_CODE");
  EXPECT_EQ(one->chat_prompt, "prompt a");
  EXPECT_EQ(one->system_role_content, "sys a");
  EXPECT_EQ(one->code_language, "go");
  EXPECT_TRUE(one->is_retry);
  ASSERT_EQ(one->parameters.size(), 2u);
  EXPECT_GE(one->parameters["seed"].get<int64_t>(), 0);
  EXPECT_LT(one->parameters["seed"].get<int64_t>(), 10000);
  EXPECT_FLOAT_EQ(one->parameters["temperature"].get<float>(), 1.0f);
  EXPECT_TRUE(one->task_definition_type.empty());

  auto three = buildAskParamsForRetry(base::Background(), AskOf("RETRY_TASK"),
                                      {record("a", "FREE_INPUT", ""), record("b", "FREE_INPUT", ""),
                                       record("c", "FREE_INPUT", R"({"command":{"identifier":"x"}})")},
                                      nullptr, started);
  ASSERT_TRUE(three.has_value());
  EXPECT_TRUE(three->is_reply);
  ASSERT_EQ(three->prompt_history.size(), 2u);
  EXPECT_EQ(three->prompt_history[0].user, "prompt a");
  EXPECT_EQ(three->prompt_history[1].bot, "answer b");
  EXPECT_EQ(three->chat_prompt, "prompt c");
  EXPECT_EQ(three->task_definition_type, "custom");
  EXPECT_EQ(three->custom_system_role_content, "sys c");
}

TEST(ChatRequest, RouteValuesOfEachRoad) {
  const Json image = Json::array(
      {{{"identifier", "i"}, {"name", "image"}, {"selectedItem", {{"extra", {{"imgUrl", "http://i/1"}}}}}}});
  struct Case {
    std::string name, task, mode;
    bool withImage;
    std::string taskId, agentId;
    bool messages, imageUrls;
  };
  const Case cases[] = {
      {"code task with image, empty mode", "EXPLAIN_CODE", "", true, "vl_chat", "", false, false},
      {"code task with image, other mode", "EXPLAIN_CODE", "quest", true, "common_chat", "", false, false},
      {"code task without image", "GENERATE_TESTCASE", "chat", false, "common_chat", "", false, false},
      {"free input with image", "FREE_INPUT", "chat", true, "common", "agent_common", true, true},
      {"free input", "FREE_INPUT", "chat", false, "common", "agent_common", true, false},
  };
  for (const auto& c : cases) {
    auto ask = AskOf(c.task);
    ask.mode = c.mode;
    ask.chatContext = {{"text", "q"}};
    ask.questionText = "q";
    if (c.withImage) ask.AttachedInputs["key_context_provider_extra"] = image;
    auto extra = buildChatExtraParams(ask);
    auto [req, st] = BuildCommonChatRemoteChatAskParam(base::Background(), ask, extra);
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().String();
    EXPECT_EQ(req.task_id, c.taskId) << c.name;
    EXPECT_EQ(req.agent_id, c.agentId) << c.name;
    EXPECT_EQ(!req.messages.empty(), c.messages) << c.name;
    EXPECT_EQ(!req.image_urls.empty(), c.imageUrls) << c.name;
    EXPECT_EQ(req.request_id, "r1");
    EXPECT_EQ(req.request_set_id, "r1");
    EXPECT_EQ(req.chat_record_id, "r1");
  }
}

TEST(ChatRequest, ExtraParametersOfAnAsk) {
  auto ask = AskOf("FREE_INPUT");
  ask.extra["key_enable_knowledge_rag"] = true;
  ask.extra["key_enable_workspace_rag"] = "true";  // not a boolean: off
  ask.pluginPayloadConfig = definition::PluginPayloadConfig{true, false, ""};
  ask.AttachedInputs["input_key_parsed_user_query_with_contexts"] = "parsed";
  ask.AttachedInputs["key_common_assistant_intent_detect_result"] = {{"agent_name", "common"}, {"intent", "qa"}};
  extension::filter::SetFilterStatus("r1", "filtered");
  auto p = buildChatExtraParams(ask);
  extension::filter::RemoveFilterStatus("r1");
  EXPECT_TRUE(p.IsFiltered);
  EXPECT_FALSE(p.IsBlocked);
  EXPECT_TRUE(p.EnableKnowledgeRag);
  EXPECT_FALSE(p.EnableWorkspaceRag);
  EXPECT_TRUE(p.IsEnableProjectRule);
  EXPECT_EQ(p.ParsedUserQuery, "parsed");
  EXPECT_EQ(p.CommonAgentName, "common");
  EXPECT_EQ(p.IntentionType, "qa");
  EXPECT_TRUE(p.imageUrls.empty());
}

TEST(ChatRequest, SessionTitleOfANewSession) {
  struct Case {
    std::string task, question;
    Json context;
    std::string want;
  };
  const Case cases[] = {
      {"FREE_INPUT", "question", {{"text", "context text"}}, "context text"},
      {"FREE_INPUT", "question", {{"text", ""}}, "question"},
      {"FREE_INPUT", "question", nullptr, "question"},
      {"EXPLAIN_CODE", "explain it", {{"text", "x"}}, "explain it"},
      {"EXPLAIN_CODE", "", {{"text", "x"}}, "EXPLAIN_CODE"},
  };
  for (const auto& c : cases) {
    auto ask = AskOf(c.task);
    ask.questionText = c.question;
    ask.chatContext = c.context;
    EXPECT_EQ(SessionTitleOf(ask), c.want) << c.task << " " << c.question;
  }
}

}  // namespace
}  // namespace kemor::chat
