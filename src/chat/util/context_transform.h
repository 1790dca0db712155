#pragma once
// The typed chat context of an ask: the loose JSON a client sends turned into its task's record, with
// what only the engine knows filled in (selected code, images, machine environment), the context
// details of attached providers, and the cut of long terminal output.
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/borrowed_records.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"
#include "definition/index_records.h"

namespace kemor::prompt {
struct ContextDetail;
}

namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}

namespace kemor::chat::util {

using FileIndex = core::transport::handler::rpc::standin::ProjectFileIndex;

inline constexpr int TerminalMaxLine = 210;
inline constexpr int TerminalHeadLines = 50;
inline constexpr int TerminalTailLines = 150;
inline constexpr size_t TerminalMaxContentLength = 60000;
inline constexpr size_t TerminalHeadContentLength = 20000;
inline constexpr size_t TerminalTailContentLength = 40000;

// The ask with its chat context replaced by the task's typed form where that applies (see the .cpp).
// fileIndex is the workspace's file index, or null.
definition::AskParams TransformChatContext(const base::Context& ctx, definition::AskParams ask,
                                           const std::vector<definition::CustomContextProviderExtra>& extras,
                                           const std::shared_ptr<FileIndex>& fileIndex = nullptr);

// The explain-code context: the text, code, language, preferred language and features of the loose
// context, and with a file index also its "extra" (marked "enable_explain_code_graph"); fails when both
// filePath and fileCode are empty.
base::Result<definition::ReferencedCodeChatContext> transformExplainCodeChatContext(
    const base::Context& ctx, const definition::Json& loose, const std::shared_ptr<FileIndex>& fileIndex);
// The test-case context: the question, selection and file of the loose context (and the workspace's labels
// with a file index); fails when both filePath and fileCode are empty.
base::Result<definition::TestcaseGenerationChatContext> TransformTestcaseChatContext(
    const base::Context& ctx, const definition::Json& loose, const std::shared_ptr<FileIndex>& fileIndex);

// The free-input, code-problem and terminal-fix contexts read from the loose context through JSON; with a
// file index its workspace languages are added (the index keeps no language statistics yet, so none).
// The terminal form carries the machine environment as env. A decoding failure gives an empty record and
// "error unmarshalling JSON to struct: ...".
base::Result<definition::FreeInputChatContext> TransformFreeInputChatContext(
    const definition::Json& loose, const std::shared_ptr<FileIndex>& fileIndex);
base::Result<definition::CodeProblemChatContext> TransformCodeProblemChatContext(
    const definition::Json& loose, const std::shared_ptr<FileIndex>& fileIndex);
base::Result<definition::TerminalExplainFixChatContext> TransformTerminalExplainFixChatContext(
    const definition::Json& loose, const std::shared_ptr<FileIndex>& fileIndex);

// "操作系统为:..", "芯片架构为:..", "命令解释器为:.." joined by LF; the shell is read once.
std::string MachineEnvironment2String();

// The text with at most 210 lines kept as it came; longer: 50 head lines, a marker and 150 tail lines,
// then a byte cut of 20000 head and 40000 tail bytes when still over 60000 bytes.
std::string TruncateTerminalLines(const std::string& text);

std::vector<std::shared_ptr<prompt::ContextDetail>> ConvertContextProviderExtras(
    const std::vector<definition::CustomContextProviderExtra>& extras);
definition::ChunkItem ConvertDocumentToChunk(const std::string& pageContent, const definition::Json& metadata);

}  // namespace kemor::chat::util
