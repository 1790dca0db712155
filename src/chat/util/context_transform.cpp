#include "chat/util/context_transform.h"

#include <cstdlib>
#include <mutex>

#include "chat/chains/chain/truncate.h"
#include "chat/chains/common/helpers.h"
#include "chat/util/chat_records.h"
#include "common/logging/logging.h"
#include "global/platform.h"
#include "ide/common/invoke_tool.h"
#include "prompt/context_detail.h"
#include "util/utf8.h"

namespace kemor::chat::util {

using definition::Json;

namespace {

template <class T>
std::optional<T> Decode(const Json& j) {
  try {
    return j.get<T>();
  } catch (const std::exception& e) {
    ::kemor::common::logging::Default().Warnf("error unmarshalling JSON to struct: {}", e.what());
    return std::nullopt;
  }
}

size_t CharStartAt(std::string_view s, size_t pos) {
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

std::string MachineEnvironment2String() {
  // Filled once: every task reads the same text, and no task writes while another reads.
  static const std::string text = [] {
    const char* shell = std::getenv("SHELL");
    std::string s = shell && *shell ? shell : "shell";
    return "操作系统为:" + ::kemor::global::CurrentPlatform().OS + "\n芯片架构为:" +
           ::kemor::global::CurrentPlatform().Arch + "\n命令解释器为:" + s;
  }();
  return text;
}

std::string TruncateTerminalLines(const std::string& text) {
  auto cut = ::kemor::ide::common::TruncateTerminalLines(text, TerminalMaxLine, TerminalHeadLines, TerminalTailLines,
                                                         "// This is the omitted part");
  // The limits above always leave room for the marker line. A text of at most TerminalMaxLine lines comes
  // back as it was, and is not cut by length either.
  if (!cut || *cut == text) return text;
  std::string out = std::move(*cut);
  if (out.size() <= TerminalMaxContentLength) return out;
  std::string_view sv(out);
  std::string head(::kemor::util::TruncateUtf8(sv, TerminalHeadContentLength));
  std::string_view tail = sv.substr(CharStartAt(sv, sv.size() - TerminalTailContentLength));
  return head + "\n// This is the omitted part\n" + std::string(tail);
}

definition::ChunkItem ConvertDocumentToChunk(const std::string& pageContent, const Json& metadata) {
  return chains::common::DocumentToChunk(pageContent, metadata);
}

std::vector<std::shared_ptr<prompt::ContextDetail>> ConvertContextProviderExtras(
    const std::vector<definition::CustomContextProviderExtra>& extras) {
  std::vector<std::shared_ptr<prompt::ContextDetail>> out;
  for (const auto& e : extras) {
    auto d = std::make_shared<prompt::ContextDetail>();
    d->Identifier = e.Identifier;
    d->ProviderName = e.Name;
    for (const auto& item : e.ParsedContextItems) {
      auto i = std::make_shared<prompt::ContextItemDetail>();
      i->Identifier = item.identifier;
      i->ItemKey = item.key;
      if (item.extra.is_object()) {
        for (auto it = item.extra.begin(); it != item.extra.end(); ++it) i->Extra[it.key()] = it.value();
      }
      if (item.value.is_string()) {
        i->ItemContent = item.value.get<std::string>();
      } else if (e.Name != "folder") {
        ::kemor::common::logging::Default().Warnf(
            "Failed to convert context item value to string. providerName: {}, contextItemName: {}, value: {}", e.Name,
            item.name, item.value.dump());
      }
      if (item.Chunk) i->Chunk = ConvertDocumentToChunk(item.Chunk->PageContent, item.Chunk->Metadata);
      d->ContextItems.push_back(std::move(i));
    }
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// The fields every transform carries over from the loose context.
template <class T>
void CarryQuestion(const definition::BaseChatContext& from, T& to) {
  to.text = from.text;
  to.code = from.code;
  to.language = from.language;
  to.preferredLanguage = from.preferredLanguage;
  to.features = from.features;
}

// Failures of a transform: its text is the one error the caller sees.
template <class T>
base::Result<T> DecodeStrict(const Json& loose) {
  try {
    return loose.get<T>();
  } catch (const std::exception& e) {
    return base::Failf("error unmarshalling JSON to struct: {}", e.what());
  }
}

}  // namespace

base::Result<definition::ReferencedCodeChatContext> transformExplainCodeChatContext(
    const base::Context&, const Json& loose, const std::shared_ptr<FileIndex>& fileIndex) {
  try {
    auto decoded = DecodeStrict<definition::ReferencedCodeChatContext>(loose);
    if (!decoded) return base::Fail(decoded.error());
    decoded->extra["enable_explain_code_graph"] = true;
    if (decoded->filePath.empty() && decoded->fileCode.empty()) {
      return base::Fail("file path or file code is empty when constructing explain code prompt");
    }
    definition::ReferencedCodeChatContext out;
    CarryQuestion(*decoded, out);
    if (fileIndex) {
      // The code-reference parse needs the workspace's meta index, which this index does not hold.
      ::kemor::common::logging::Default().Warnf("Explain code context parse error: {}", "meta_indexing not found");
      out.extra = decoded->extra;
    }
    return out;
  } catch (const std::exception& e) {
    ::kemor::common::logging::Default().Errorf("Error to transformExplainCodeChatContext. err:{}", e.what());
    return definition::ReferencedCodeChatContext{};
  }
}

base::Result<definition::TestcaseGenerationChatContext> TransformTestcaseChatContext(
    const base::Context&, const Json& loose, const std::shared_ptr<FileIndex>& fileIndex) {
  try {
    auto decoded = DecodeStrict<definition::TestcaseGenerationChatContext>(loose);
    if (!decoded) return base::Fail(decoded.error());
    if (decoded->filePath.empty() && decoded->fileCode.empty()) {
      return base::Fail("file path or file code is empty when constructing testcase prompt");
    }
    definition::TestcaseGenerationChatContext out;
    CarryQuestion(*decoded, out);
    out.selectionCode = decoded->selectionCode;
    out.selectionRange = decoded->selectionRange;
    out.fileCode = decoded->fileCode;
    out.filePath = decoded->filePath;
    if (fileIndex) {
      // Neither the meta index nor the dependency index is held: no parse and no labels.
      ::kemor::common::logging::Default().Errorf("Unit test context parse error: {}", "meta_indexing not found");
    }
    return out;
  } catch (const std::exception& e) {
    ::kemor::common::logging::Default().Errorf("Error to TransformTestcaseChatContext. err:{}", e.what());
    return definition::TestcaseGenerationChatContext{};
  }
}

base::Result<definition::FreeInputChatContext> TransformFreeInputChatContext(const Json& loose,
                                                                             const std::shared_ptr<FileIndex>&) {
  return DecodeStrict<definition::FreeInputChatContext>(loose.is_null() ? Json::object() : loose);
}

base::Result<definition::CodeProblemChatContext> TransformCodeProblemChatContext(const Json& loose,
                                                                                 const std::shared_ptr<FileIndex>&) {
  return DecodeStrict<definition::CodeProblemChatContext>(loose.is_null() ? Json::object() : loose);
}

base::Result<definition::TerminalExplainFixChatContext> TransformTerminalExplainFixChatContext(
    const Json& loose, const std::shared_ptr<FileIndex>&) {
  auto c = DecodeStrict<definition::TerminalExplainFixChatContext>(loose.is_null() ? Json::object() : loose);
  if (c) c->env = MachineEnvironment2String();
  return c;
}

definition::AskParams TransformChatContext(const base::Context& ctx, definition::AskParams ask,
                                           const std::vector<definition::CustomContextProviderExtra>& extras,
                                           const std::shared_ptr<FileIndex>& fileIndex) {
  const std::string selected = FindSelectedCodeContext(extras);
  const std::vector<std::string> images = FindImageUrlsFromContext(extras);
  if (ask.chatContext.is_object() && !selected.empty() && !ask.chatContext.contains("code")) {
    ask.chatContext["code"] = selected;
  }
  const Json& loose = ask.chatContext;
  if (ask.chatTask == "FREE_INPUT") {
    if (auto c = Decode<definition::FreeInputChatContext>(loose)) {
      c->workspaceLanguages.clear();
      c->imageUrls = images;
      ask.chatContext = Json(*c);
    }
  } else if (ask.chatTask == "EXPLAIN_CODE") {
    if (auto c = transformExplainCodeChatContext(ctx, loose, fileIndex)) ask.chatContext = Json(*c);
  } else if (ask.chatTask == "GENERATE_TESTCASE") {
    if (auto c = TransformTestcaseChatContext(ctx, loose, fileIndex); c && !c->testCode.empty()) ask.chatContext = Json(*c);
  } else if (ask.chatTask == "CODE_PROBLEM_SOLVE") {
    if (auto c = Decode<definition::CodeProblemChatContext>(loose)) {
      ask.chatContext = Json(chains::chain::TruncateCodeProblemChatContext(std::move(*c)));
    }
  } else if (ask.chatTask == "TERMINAL_COMMAND_GENERATION") {
    definition::TerminalCommandGenerationChatContext c;
    if (auto d = Decode<definition::TerminalCommandGenerationChatContext>(loose)) c = *d;
    c.env = MachineEnvironment2String();
    c.terminalLanguage = "shell";
    ask.chatContext = Json(c);
  } else if (ask.chatTask == "TERMINAL_EXPLAIN_FIX") {
    definition::TerminalExplainFixChatContext c;
    if (auto d = Decode<definition::TerminalExplainFixChatContext>(loose)) c = *d;
    c.env = MachineEnvironment2String();
    ask.chatContext = Json(c);
  } else if (ask.chatTask == "RETRY_TASK") {
    if (auto last = GetLastChatRecord(ask); last && ask.chatContext.is_object()) {
      Json stored = Json::parse(last->chatContext, nullptr, false);
      if (stored.is_object()) {
        if (auto l = stored.find("localeLang"); l != stored.end() && l->is_string()) ask.chatContext["localeLang"] = *l;
      }
    }
  }
  return ask;
}

}  // namespace kemor::chat::util
