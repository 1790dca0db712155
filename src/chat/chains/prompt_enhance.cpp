#include "chat/chains/prompt_enhance.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <algorithm>

#include <fmt/format.h>

#include "agent-graph/definition/message.h"
#include "auth/user_info.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/tool/codebase/search_codebase.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/context_provider.h"
#include "common/logging/logging.h"
#include "components/business.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"
#include "dizuvedu/wiki_path.h"
#include "extension/provider/file_context.h"
#include "global/global.h"
#include "memory/stm/history.h"
#include "remoting/business.h"
#include "remoting/request.h"
#include "remoting/sse/agent_request.h"
#include "tree/merkle_tree.h"
#include "util/flags.h"
#include "util/texttemplate/reflect.h"
#include "util/texttemplate/template.h"
#include "util/utf8.h"

namespace kemor::chat::chains {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;
namespace tt = ::kemor::util::texttemplate;
using ::kemor::definition::AskParams;
using ::kemor::definition::Json;
using ::kemor::definition::PromptEnhanceAddedContext;
using ::kemor::definition::PromptEnhanceResult;

namespace enhance_prompt {

constexpr const char* kServiceName = "agent_chat_generation";
constexpr const char* kFetchKey = "llm_model_result";
constexpr const char* kAgentId = "agent_enhance";
constexpr const char* kTaskId = "prompt-enhance";
constexpr const char* kOutputFormatVersion = "2";
constexpr const char* kAskVersion = "3";
constexpr auto kTimeout = std::chrono::seconds(57);
constexpr const char* kBusinessType = "agent_prompt_enhance";
constexpr size_t kBusinessNameRunes = 10;
constexpr int kProjectTreeTokens = 3000;

constexpr std::string_view kEscapedZwsp = "\\u200b";
constexpr std::string_view kBeginResponse = "### BEGIN RESPONSE ###";
constexpr std::string_view kEndResponse = "### END RESPONSE ###";
constexpr std::string_view kIntroSentence =
    "Here is an enhanced version of the original instruction that is more specific and clear:";

struct SystemPromptInput {
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(SystemPromptInput);
KEMOR_TEMPLATE_RECORD_DEFINE(SystemPromptInput, "chains.SystemPromptInput")

struct InstructionInput {
  std::string OriginalInstruction;
  KEMOR_TEMPLATE_FIELDS(f("OriginalInstruction", s.OriginalInstruction);)
};
KEMOR_TEMPLATE_RECORD(InstructionInput);
KEMOR_TEMPLATE_RECORD_DEFINE(InstructionInput, "chains.InstructionInput")

constexpr const char* kSystemPromptText =
    "You are a helpful assistant that specializes in improving and enhancing user prompts. Your goal is to make "
    "prompts clearer, more specific, and more effective while preserving the user's original intent.\n"
    "<communication>\n"
    "The user's preferred language is {{.PreferredLanguage}}, please respond in {{.PreferredLanguage}}.\n"
    "A translation-only response is unacceptable, you must rewrite and enhance the instruction\xE3\x80\x82\n"
    "</communication>\t\n";

constexpr const char* kInstructionHead =
    "Rewrite and enhance the instruction below to make it clearer, more specific, less ambiguous and free of "
    "mistakes. Do not use any tools: reply at once with your best version, even if you are unsure.\n"
    "\n"
    "The original instruction has absolute priority: respect its intent, and never introduce anything that "
    "changes its purpose or meaning.\n"
    "\n"
    "The following context may be available. Use it only to clarify the instruction or to add details that are "
    "consistent with it:\n"
    "\t<conversation_history></conversation_history>: all prior dialogue between the user and the system\n"
    "\t<current_context></current_context>: what the user adds for the current turn\n"
    "\t<retrieved_code></retrieved_code>: code snippets retrieved from the codebase with the original instruction "
    "as the query\n"
    "\n"
    "Code enclosed in triple backticks may be a code sample that should remain unchanged.\n"
    "\n";

constexpr const char* kPlaceholderBlock =
    "<context_placeholder_instructions>\n"
    "In the instruction, \"[ZWSP]\" is a visible placeholder for a zero-width space (U+200B). Pairs of these "
    "markers enclose references to context the user attached; they are markers, not literal text.\n"
    "Reference forms:\n"
    "- a file: [ZWSP]main.go[ZWSP]\n"
    "- a code snippet with its line range: [ZWSP]UpcomingSchedule.tsx 10-33[ZWSP]\n"
    "- a folder, by its last name: [ZWSP]components[ZWSP]\n"
    "- a rule file, by its name: [ZWSP]project_rule.md[ZWSP]\n"
    "- lines of terminal output: [ZWSP]Terminal 42-47[ZWSP]\n"
    "\n"
    "Mandatory rules:\n"
    "1. Never expand a referenced name into a full path.\n"
    "2. Never remove the [ZWSP] markers.\n"
    "3. Never turn a reference into a Markdown link.\n"
    "4. Keep the text between two markers exactly as it is.\n"
    "5. Keep the markers of every reference you keep.\n"
    "\n"
    "Correct rewrites:\n"
    "- \"fix [ZWSP]main.go[ZWSP]\" -> \"Fix the compile errors in [ZWSP]main.go[ZWSP] and keep its behaviour "
    "unchanged.\"\n"
    "- \"explain [ZWSP]UpcomingSchedule.tsx 10-33[ZWSP]\" -> \"Explain what the code in "
    "[ZWSP]UpcomingSchedule.tsx 10-33[ZWSP] renders and when it updates.\"\n"
    "- \"why does [ZWSP]Terminal 42-47[ZWSP] fail\" -> \"Find the cause of the failure shown in "
    "[ZWSP]Terminal 42-47[ZWSP] and propose a fix.\"\n"
    "Incorrect rewrites:\n"
    "- \"Fix src/cmd/main.go\" (the name was expanded to a path)\n"
    "- \"Fix main.go\" (the markers were removed)\n"
    "- \"Fix [main.go](main.go)\" (the reference became a Markdown link)\n"
    "- \"Fix [ZWSP]Main.go[ZWSP]\" (the text between the markers changed)\n"
    "- \"Fix [ZWSP]main.go\" (a marker was lost)\n"
    "Remember: references with [ZWSP] markers must be preserved exactly, and no Markdown links or file URLs may "
    "be produced.\n"
    "\n"
    "If the enhanced instruction refers to context that is not in the current context (for example another file "
    "that should be read), also list each such context in an <add_context> block with the tags <type>, "
    "<relative_path> and <description>.\n"
    "</context_placeholder_instructions>\n"
    "\n";

constexpr const char* kPlainReplyFormat =
    "Reply in exactly this format:\n"
    "### BEGIN RESPONSE ###\n"
    "Here is an enhanced version of the original instruction that is more specific and clear:\n"
    "<enhanced-prompt>Write the enhanced instruction here, using plain text only.</enhanced-prompt>\n"
    "### END RESPONSE ###\n"
    "\n";

constexpr const char* kPlaceholderReplyFormat =
    "Reply in exactly this format:\n"
    "### BEGIN RESPONSE ###\n"
    "Here is an enhanced version of the original instruction that is more specific and clear:\n"
    "<enhanced-prompt>Write the enhanced instruction here, using plain text only, and preserve every [ZWSP] "
    "marker exactly.</enhanced-prompt>\n"
    "<!-- This section is only for suggested new context that is not in the current context. -->\n"
    "<added_contexts>\n"
    "<add_context>\n"
    "<type>file</type>\n"
    "<relative_path>src/example/service.go</relative_path>\n"
    "<description>Why the enhanced instruction needs this context</description>\n"
    "</add_context>\n"
    "<!-- More <add_context> blocks may follow. -->\n"
    "</added_contexts>\n"
    "### END RESPONSE ###\n"
    "\n";

constexpr const char* kInstructionTail =
    "Here is my original instruction:\n"
    "<original-instruction>\n"
    "{{.OriginalInstruction}}\t\n"
    "</original-instruction>\t\n";

const std::string& PlainInstructionText() {
  static const std::string text = std::string(kInstructionHead) + kPlainReplyFormat + kInstructionTail;
  return text;
}

const std::string& PlaceholderInstructionText() {
  static const std::string text =
      std::string(kInstructionHead) + kPlaceholderBlock + kPlaceholderReplyFormat + kInstructionTail;
  return text;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

void ReplaceAllIn(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// The first n code points of s.
std::string RunesPrefix(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) {
    size_t len = 0;
    ::kemor::util::DecodeRune(s, pos, len);
    pos += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, std::min(pos, s.size())));
}

// The text between the first `open` and the first `close` when both exist in that order.
std::optional<std::string_view> Between(std::string_view s, std::string_view open, std::string_view close) {
  const size_t b = s.find(open);
  const size_t e = s.find(close);
  if (b == std::string_view::npos || e == std::string_view::npos || b >= e) return std::nullopt;
  if (b + open.size() > e) return std::nullopt;
  return s.substr(b + open.size(), e - b - open.size());
}

std::string FirstWorkspacePath(const std::shared_ptr<::kemor::core::transport::handler::rpc::standin::ProjectFileIndex>& index) {
  if (!index) return "";
  const auto info = index->Info();
  if (info.WorkspaceFolders.empty()) return "";
  return info.WorkspaceFolders.front().GetRootPath();
}

std::shared_ptr<::kemor::core::transport::handler::rpc::standin::ProjectFileIndex> FileIndexOf(const base::Context& ctx) {
  const auto* index = ctx.Value(::kemor::core::transport::handler::rpc::kFileIndexerKey);
  return index ? *index : nullptr;
}

// The workspace tree of the index's first folder as text; empty without a built tree.
std::string ProjectStructure(const base::Context& ctx) {
  const std::string root = FirstWorkspacePath(FileIndexOf(ctx));
  if (root.empty()) return "";
  auto tree = ::kemor::tree::NewWorkspaceMerkleTree(root);
  if (!tree || tree->IsTmpTree()) return "";
  ::kemor::tree::RenderOptions options;
  options.MaxTokens = kProjectTreeTokens;
  options.IndentChars = "\xE2\x94\x82   ";
  return tree->GetTree(options);
}

ag::Message TextMessage(const char* role, std::string content) {
  ag::Message m;
  m.Role = role;
  m.Content = std::move(content);
  return m;
}

ag::ChatMessagePart TextPart(std::string text) {
  ag::ChatMessagePart p;
  p.Type = "text";
  p.Text = std::move(text);
  return p;
}

bool EvaluationModeOn() {
  const char* mode = std::getenv("TAVISH_CLIENT_EVALUATION_MODE");
  return ::kemor::global::DebugMode && mode != nullptr && std::string_view(mode) == "true";
}

}  // namespace enhance_prompt

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len = 0;
    const char32_t c = ::kemor::util::DecodeRune(s, b, len);
    if (len == 0 || !enhance_prompt::IsUnicodeSpace(c)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    const char32_t c = ::kemor::util::DecodeRune(s, start, len);
    if (len == 0 || start + len != e || !enhance_prompt::IsUnicodeSpace(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string replacePlaceholdersToZeroWidth(std::string_view text) {
  std::string out(text);
  enhance_prompt::ReplaceAllIn(out, kZwspPlaceholder, kZeroWidthSpace);
  enhance_prompt::ReplaceAllIn(out, enhance_prompt::kEscapedZwsp, kZeroWidthSpace);
  return out;
}

std::string extractXMLTag(std::string_view content, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  auto inner = enhance_prompt::Between(content, open, close);
  if (!inner) return "";
  return std::string(TrimUnicodeSpace(*inner));
}

std::string extractEnhancedPromptText(std::string_view answer) {
  constexpr std::string_view open = "<enhanced-prompt>";
  constexpr std::string_view close = "</enhanced-prompt>";
  if (auto inner = enhance_prompt::Between(answer, open, close)) {
    return std::string(TrimUnicodeSpace(replacePlaceholdersToZeroWidth(*inner)));
  }
  if (auto section = enhance_prompt::Between(answer, enhance_prompt::kBeginResponse, enhance_prompt::kEndResponse)) {
    std::string_view body = TrimUnicodeSpace(*section);
    if (auto inner = enhance_prompt::Between(body, open, close)) {
      return replacePlaceholdersToZeroWidth(TrimUnicodeSpace(*inner));
    }
    if (body.starts_with(enhance_prompt::kIntroSentence)) {
      body = TrimUnicodeSpace(body.substr(enhance_prompt::kIntroSentence.size()));
    }
    if (const size_t at = body.find("<added_contexts>"); at != std::string_view::npos) {
      body = TrimUnicodeSpace(body.substr(0, at));
    }
    return replacePlaceholdersToZeroWidth(body);
  }
  return replacePlaceholdersToZeroWidth(TrimUnicodeSpace(answer));
}

EnhanceAddedContexts extractAddedContexts(std::string_view answer) {
  EnhanceAddedContexts out;
  auto section = enhance_prompt::Between(answer, "<added_contexts>", "</added_contexts>");
  if (!section) return out;
  constexpr std::string_view open = "<add_context>";
  constexpr std::string_view close = "</add_context>";
  size_t pos = 0;
  while (true) {
    const size_t b = section->find(open, pos);
    if (b == std::string_view::npos) break;
    const size_t e = section->find(close, b + open.size());
    if (e == std::string_view::npos) break;
    const std::string_view block = section->substr(b + open.size(), e - b - open.size());
    PromptEnhanceAddedContext c;
    c.type = extractXMLTag(block, "type");
    c.relativePath = extractXMLTag(block, "relative_path");
    c.description = extractXMLTag(block, "description");
    if (!c.type.empty() && !c.relativePath.empty()) {
      lg::Default().Debugf("[prompt_enhance] Extracted added context: type={}, path={}", c.type, c.relativePath);
      out.push_back(std::move(c));
    }
    pos = e + close.size();
  }
  return out;
}

std::pair<std::string, EnhanceAddedContexts> extractEnhancedPromptAndContexts(std::string_view answer) {
  return {extractEnhancedPromptText(answer), extractAddedContexts(answer)};
}

base::Result<std::string> renderSystemPrompt(const std::string& preferredLanguage) {
  auto tmpl = tt::Template::Parse("systemPrompt", enhance_prompt::kSystemPromptText);
  if (!tmpl) {
    lg::Default().Errorf("Failed to parse system prompt template: {}", tmpl.error());
    return base::Fail(tmpl.error());
  }
  enhance_prompt::SystemPromptInput input{preferredLanguage};
  std::string out;
  if (auto st = tmpl->Execute(out, tt::Of(input)); !st) {
    lg::Default().Errorf("Failed to render system prompt: {}", st.error());
    return base::Fail(st.error());
  }
  return out;
}

base::Result<std::string> renderUserPrompt(const std::string& promptText, bool useZwspPlaceholder) {
  if (useZwspPlaceholder) {
    lg::Default().Debugf("[prompt_enhance] Using ZWSP instruction template (with ZWSP instructions)");
  } else {
    lg::Default().Debugf("[prompt_enhance] Using original instruction template (without ZWSP instructions)");
  }
  auto tmpl = tt::Template::Parse("promptEnhanceInstruction", useZwspPlaceholder
                                                                   ? enhance_prompt::PlaceholderInstructionText()
                                                                   : enhance_prompt::PlainInstructionText());
  if (!tmpl) {
    lg::Default().Errorf("[prompt_enhance]Failed to parse system prompt_enhance instruction template: {}", tmpl.error());
    return base::Fail(tmpl.error());
  }
  enhance_prompt::InstructionInput input{promptText};
  std::string out;
  if (auto st = tmpl->Execute(out, tt::Of(input)); !st) {
    lg::Default().Errorf("[prompt_enhance] Failed to render original instruction: {}", st.error());
    return base::Fail(st.error());
  }
  return out;
}

ProviderExtras prepareEnhancedContextProviderExtras(const base::Context& ctx, const AskParams& ask) {
  auto logger = lg::FromContext(ctx);
  AskParams resolved = ask;
  ProviderExtras extras = PrepareContextProviderExtras(ctx, resolved);
  const std::string path = ask.pluginPayloadConfig ? ask.pluginPayloadConfig->currentFilePath : "";
  if (path.empty()) return extras;
  logger.Debugf("[prompt_enhance] Getting current file content for: {}", path);
  auto items = ::kemor::extension::provider::FileContextProvider{}.GetContext(
      ctx, ::kemor::extension::provider::FileContextRequest{path, ask.requestId, ask.questionText});
  if (!items) {
    logger.Warnf("[prompt_enhance] Failed to get current file content for {}: {}", path, items.error());
    return extras;
  }
  if (items->empty()) return extras;
  ::kemor::definition::CustomContextProviderExtra extra;
  extra.Identifier = "current_file_" + std::filesystem::path(path).filename().string();
  extra.Name = "currentOpenedFile";
  extra.ComponentType = "current_file";
  extra.SelectedItem.Name = path;
  extra.SelectedItem.Identifier = path;
  extra.SelectedItem.Extra = Json::object();
  for (const auto& item : *items) {
    ::kemor::definition::ParsedContextItem parsed;
    parsed.identifier = item.identifier;
    parsed.key = item.key;
    parsed.value = item.value;
    parsed.extra = item.extra;
    extra.ParsedContextItems.push_back(std::move(parsed));
  }
  extras.push_back(std::move(extra));
  logger.Debugf("[prompt_enhance] Added current file context: {}", path);
  return extras;
}

std::string enrichContextWithCodebaseSearch(const base::Context& ctx, const AskParams& ask,
                                            const std::string& contextText) {
  auto logger = lg::FromContext(ctx);
  auto index = enhance_prompt::FileIndexOf(ctx);
  if (!index) {
    logger.Debugf("[prompt_enhance] fileIndexer not found, skip codebase search");
    return contextText;
  }
  const std::string projectPath = enhance_prompt::FirstWorkspacePath(index);
  if (projectPath.empty()) {
    logger.Debugf("[prompt_enhance] workspace path not found, skip codebase search");
    return contextText;
  }
  if (ask.questionText.empty()) {
    logger.Debugf("[prompt_enhance] query is empty, skip codebase search");
    return contextText;
  }
  const std::string wikiScope = ::kemor::dizuvedu::GetEffectiveWikiWorkspacePath(ctx, projectPath, "prompt_enhance");
  namespace cb = ::kemor::chat::agents::tool::codebase;
  cb::SearchCodebaseRequest request{ask.questionText, ""};
  auto result = cb::SearchCodebase(ctx, &request, wikiScope);
  if (!result) {
    logger.Warnf("[prompt_enhance] codebase search failed: {}", result.error());
    return contextText;
  }
  logger.Debugf("[prompt_enhance] enriched context with codebase search results");
  return contextText + "\n\n<retrieved_code>\n" + result->content + "\n</retrieved_code>";
}

std::vector<HistoryMessage> buildMessagesForEnhancement(const base::Context& ctx, const AskParams& ask,
                                                        const std::string& sessionId, const std::string& promptText,
                                                        const std::string& contextText, bool useZwspPlaceholder) {
  auto logger = lg::FromContext(ctx);
  auto system = renderSystemPrompt(common::GetPreferredLanguage(ask.chatContext));
  if (!system) return {};
  std::vector<HistoryMessage> messages{enhance_prompt::TextMessage(ag::kRoleSystem, std::move(*system))};

  std::vector<ag::ChatMessagePart> parts;
  if (!sessionId.empty()) {
    auto history = ::kemor::memory::stm::GetMessageHistory(base::Background(), sessionId);
    if (history.Ok && !history.Messages.empty()) {
      if (std::string text = simplifyConversationHistory(history.Messages); !text.empty()) {
        parts.push_back(enhance_prompt::TextPart(std::move(text)));
      }
    } else if (std::string tree = enhance_prompt::ProjectStructure(ctx); !tree.empty() && tree != ".") {
      parts.push_back(enhance_prompt::TextPart("<project_structure>\n" + tree + "\n</project_structure>"));
      logger.Debugf("[prompt_enhance] Added project structure info");
    }
  }
  auto instruction = renderUserPrompt(promptText, useZwspPlaceholder);
  if (!instruction) {
    logger.Errorf("[prompt_enhance] Failed to render user prompt: {}", instruction.error());
    return messages;
  }
  parts.push_back(enhance_prompt::TextPart(contextText != promptText ? contextText + "\n" + *instruction
                                                                     : std::move(*instruction)));
  ag::Message user;
  user.Role = ag::kRoleUser;
  user.MultiContent = std::move(parts);
  messages.push_back(std::move(user));
  return messages;
}

void reportPromptEnhance(const base::Context& ctx, const std::string& requestId, const base::Error* callErr,
                         const ::kemor::remoting::sse::CommonAgentResponse& response) {
  const auto& respErr = response.GetError();
  ::kemor::core::telemetry::EventData data{
      {"request_set_id", response.RequestId},
      {"status", respErr || callErr ? "failed" : "success"},
      {"error_msg", respErr ? respErr->String() : callErr ? callErr->String() : ""},
      {"tokens_input", std::to_string(response.ChatUsage.PromptTokens)},
      {"tokens_output", std::to_string(response.ChatUsage.CompletionTokens)}};
  ::kemor::core::stable::GoSafe(
      ctx, [requestId, data = std::move(data)] { ::kemor::core::telemetry::Report("agent-prompt-enhance", requestId, data); },
      ::kemor::core::stable::SceneChatAsk);
}

base::Result<std::string> callLLMForEnhancement(const base::Context& ctx, const std::vector<HistoryMessage>& messages,
                                                const AskParams& ask) {
  auto logger = lg::FromContext(ctx);
  ::kemor::definition::RemoteChatAsk remote = ::kemor::definition::RemoteChatAskOf(ask);
  remote.parameters = ask.parameters;
  remote.version = enhance_prompt::kAskVersion;
  remote.agent_id = enhance_prompt::kAgentId;
  remote.task_id = enhance_prompt::kTaskId;
  remote.UserType = ::kemor::auth::GetUserType();
  ::kemor::chat::agents::support::FillBusinessAndTriggerProcessing(ctx, remote);
  for (const auto& m : messages) remote.messages.push_back(Json(m));
  if (auto [model, found] = ::kemor::chat::agents::support::PrepareModelConfig(ask, 0); found) {
    remote.model_config = model;
  }
  if (enhance_prompt::EvaluationModeOn()) {
    const char* env = std::getenv("EVALUATION_MODEL");
    if (env != nullptr && *env != '\0') {
      remote.model_config.Key = env;
      remote.model_config.Source = "system";
      logger.Debugf("[EvaluationMode] model={}", env);
    }
  }
  if (messages.size() > 1 && !messages[1].MultiContent.empty()) {
    logger.Debugf("[prompt_enhance] User message MultiContent for requestId={}:", ask.requestId);
    for (size_t i = 0; i < messages[1].MultiContent.size(); ++i) {
      if (messages[1].MultiContent[i].Type == "text") {
        logger.Debugf("[prompt_enhance] MultiContent[{}]: {}", i, messages[1].MultiContent[i].Text);
      }
    }
  }

  ::kemor::remoting::sse::CommonAgentRequestParams params;
  params.ServiceName = enhance_prompt::kServiceName;
  params.FetchKey = enhance_prompt::kFetchKey;
  params.ModelRequest = ::kemor::remoting::RequestBody::ChatAsk(remote);
  params.Timeout = enhance_prompt::kTimeout;
  params.RequestId = ask.requestId;
  params.AgentId = enhance_prompt::kAgentId;
  params.OutputFormatVersion = enhance_prompt::kOutputFormatVersion;
  auto [response, st] =
      ::kemor::remoting::sse::ExecuteStreamedAgentRequestWithModelConfig(ctx, std::move(params), &remote.model_config);
  if (!st) {
    reportPromptEnhance(ctx, ask.requestId, &st.error(), response);
    return base::Fail(base::Wrap(st.error(), "failed to call remote agent"));
  }
  reportPromptEnhance(ctx, ask.requestId, nullptr, response);
  if (const auto& err = response.GetError()) {
    return base::Fail(fmt::format("LLM request failed: {}, response.requestId: {}", err->String(), response.RequestId));
  }
  logger.Debugf("[prompt_enhance] LLM response for requestId={}: {}", ask.requestId, response.Text);
  return response.Text;
}

PromptEnhanceResult EnhancePrompt(const base::Context& ctx, const AskParams& ask) {
  auto logger = lg::FromContext(ctx);
  // The question and the answer are the user's text: only at debug level.
  logger.Infof("[prompt_enhance] Call EnhancePrompt requstId: {}.", ask.requestId);
  logger.Debugf("[prompt_enhance] Call EnhancePrompt requstId: {}, text: {}.", ask.requestId, ask.questionText);
  PromptEnhanceResult result;
  result.sessionId = ask.sessionId;
  result.requestId = ask.requestId;
  result.isSuccess = true;

  auto business = std::make_shared<::kemor::definition::BusinessInfo>(
      ::kemor::components::InitBusinessInfo(ctx, enhance_prompt::kBusinessType, ""));
  business->name = enhance_prompt::RunesPrefix(ask.questionText, enhance_prompt::kBusinessNameRunes);
  const base::Context modelCtx = base::WithValue(ctx, ::kemor::chat::agents::support::kKeyBusinessContext,
                                                 ::kemor::chat::agents::support::BusinessCtx{business});

  const ProviderExtras extras = prepareEnhancedContextProviderExtras(ctx, ask);
  const bool useZwsp = ::kemor::util::Flags().GetBoolConfigWithEnv("promptenhance.zwsp.instruction.enable",
                                                                    ::kemor::util::kFlagScopeClient, true);
  std::string promptText = ask.questionText;
  if (useZwsp) {
    enhance_prompt::ReplaceAllIn(promptText, kZeroWidthSpace, kZwspPlaceholder);
    logger.Debugf("[prompt_enhance] Original prompt after zero-width replacement: {}", promptText);
  }
  std::string contextText = buildFullPromptForEnhancement(ctx, ask, extras).value_or("");
  if (::kemor::util::Flags().GetBoolConfigWithEnv("promptenhance.codebase.enable", ::kemor::util::kFlagScopeClient, true)) {
    contextText = enrichContextWithCodebaseSearch(ctx, ask, contextText);
  }
  const auto messages = buildMessagesForEnhancement(ctx, ask, ask.sessionId, promptText, contextText, useZwsp);

  auto answer = callLLMForEnhancement(modelCtx, messages, ask);
  business->end_at = base::UnixMillis(base::Now());
  if (!answer) {
    logger.Errorf("[prompt_enhance]Failed to call LLM for prompt enhancement: {}, requestID: {}", answer.error(),
                  ask.requestId);
    result.isSuccess = false;
    result.statusCode = "210";
    result.errorMsg = "failed to enhance prompt";
    business->stage = "error";
    ::kemor::remoting::AsyncFinishBusiness(ctx, ask.sessionId, *business);
    return result;
  }
  business->stage = "complete";
  ::kemor::remoting::AsyncFinishBusiness(ctx, ask.sessionId, *business);
  logger.Debugf("[prompt_enhance] LLM answer for requestId={}: {}", ask.requestId, *answer);
  auto [enhanced, added] = extractEnhancedPromptAndContexts(*answer);
  result.enhancedPrompt = std::move(enhanced);
  result.addedContexts = std::move(added);
  logger.Infof("[prompt_enhance] EnhancePrompt done, requestId: {}, added contexts: {}", ask.requestId,
               result.addedContexts.size());
  logger.Debugf("[prompt_enhance] EnhancePrompt result: {}", Json(result).dump());
  return result;
}

}  // namespace kemor::chat::chains
