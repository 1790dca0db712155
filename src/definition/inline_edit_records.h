#pragma once
// Inline-edit and next-edit records beyond the request parameters: the body sent to the remote
// inline-edit model, its answers, and the actions and results pushed to the editor.

#include <cstdint>
#include <string>
#include <vector>

#include "definition/chat_ask_records.h"
#include "definition/editor_records.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

struct RetrieveSimilarSnippet {
  std::string filename;
  std::string page_content;
  std::string source;
  KEMOR_FIELDS(io("filename", s.filename); io("page_content", s.page_content); io.opt("source", s.source);)
};
KEMOR_RECORD(RetrieveSimilarSnippet);

// The body sent to the remote inline-edit model.
struct InlineEditPredictRequest {
  std::string request_id;
  std::string session_id;
  std::string file;
  std::string filename;
  std::string invisible_prefix;
  std::string visible_prefix;
  std::string editable_area_code;
  std::string visible_suffix;
  std::string invisible_suffix;
  std::vector<RecentlyViewedSnippet> recently_viewed_snippets;
  std::vector<RetrieveSimilarSnippet> retrieve_similar_snippets;
  std::vector<ImportSnippet> ImportSnippets;
  std::vector<DiffHistory> diff_history;
  std::vector<DiffHistory> full_diff_history;
  std::vector<LintError> lint_error;
  int64_t editable_code_line_number = 0;
  int64_t editable_code_column_number = 0;
  std::string version;
  Position position;
  std::string file_path;
  KEMOR_FIELDS(io("request_id", s.request_id); io("session_id", s.session_id); io.opt("file", s.file);
               io("filename", s.filename); io("invisible_prefix", s.invisible_prefix);
               io("visible_prefix", s.visible_prefix); io("editable_area_code", s.editable_area_code);
               io("visible_suffix", s.visible_suffix); io("invisible_suffix", s.invisible_suffix);
               io("recently_viewed_snippets", s.recently_viewed_snippets);
               io("retrieve_similar_snippets", s.retrieve_similar_snippets);
               io("imported_content_summary", s.ImportSnippets); io("diff_history", s.diff_history);
               io("full_diff_history", s.full_diff_history); io("lint_error", s.lint_error);
               io("editable_code_line_number", s.editable_code_line_number);
               io("editable_code_column_number", s.editable_code_column_number); io("version", s.version);
               io("position", s.position); io("file_path", s.file_path);)
};
KEMOR_RECORD(InlineEditPredictRequest);

struct CodeToRewriteData {
  std::string content;
  int64_t start_line = 0;
  int64_t end_line = 0;
  int64_t cursor_line = 0;
  KEMOR_FIELDS(io("content", s.content); io("start_line", s.start_line); io("end_line", s.end_line);
               io("cursor_line", s.cursor_line);)
};
KEMOR_RECORD(CodeToRewriteData);

struct AreaAroundCodeData {
  std::string content;
  int64_t start_line = 0;
  int64_t end_line = 0;
  KEMOR_FIELDS(io("content", s.content); io("start_line", s.start_line); io("end_line", s.end_line);)
};
KEMOR_RECORD(AreaAroundCodeData);

struct InlineEditNextActionResponse {
  definition::LlmResponse LlmResponse;
  std::vector<InlineEditNextAction> NextActions;
  KEMOR_FIELDS(io("LlmResponse", s.LlmResponse); io("NextActions", s.NextActions);)
};
KEMOR_RECORD(InlineEditNextActionResponse);

struct RewriteCodeAction {
  std::string content;
  Range editRange;
  std::string user_intent;
  KEMOR_FIELDS(io("content", s.content); io("editRange", s.editRange); io("user_intent", s.user_intent);)
};
KEMOR_RECORD(RewriteCodeAction);

struct RewriteCodeActionMessage : BaseInlineEditAction {
  RewriteCodeAction data;
  KEMOR_FIELDS(BaseInlineEditAction::Fields(s, io); io("data", s.data);)
};
KEMOR_RECORD(RewriteCodeActionMessage);

struct InlineEditRewriteResponse {
  definition::LlmResponse LlmResponse;
  std::string code_to_write;
  std::string user_intent;
  KEMOR_FIELDS(io("LlmResponse", s.LlmResponse); io("code_to_write", s.code_to_write);
               io("user_intent", s.user_intent);)
};
KEMOR_RECORD(InlineEditRewriteResponse);

struct InlineEditTriggerEdit {
  std::string type;
  int64_t row = 0;
  int64_t column = 0;
  KEMOR_FIELDS(io("type", s.type); io("row", s.row); io("column", s.column);)
};
KEMOR_RECORD(InlineEditTriggerEdit);

struct InlineEditTriggerEditMessage : BaseInlineEditAction {
  InlineEditTriggerEdit data;
  KEMOR_FIELDS(BaseInlineEditAction::Fields(s, io); io("data", s.data);)
};
KEMOR_RECORD(InlineEditTriggerEditMessage);

struct InlineEditResult {
  bool success = false;
  std::string message;
  KEMOR_FIELDS(io("success", s.success); io("message", s.message);)
};
KEMOR_RECORD(InlineEditResult);

struct EditPredictMessage {
  bool success = false;
  std::string message;
  std::string requestId;
  std::string content;
  std::string modelRequestId;
  KEMOR_FIELDS(io("success", s.success); io("message", s.message); io("requestId", s.requestId);
               io("content", s.content); io("modelRequestId", s.modelRequestId);)
};
KEMOR_RECORD(EditPredictMessage);

struct NesResponse {
  std::string body;
  std::string ErrorMsg;
  int64_t status_code = 0;
  KEMOR_FIELDS(io("body", s.body); io("err_msg", s.ErrorMsg); io("status_code", s.status_code);)
};
KEMOR_RECORD(NesResponse);

struct NesAcceptedModificationParams {
  std::string workspacePath;
  std::string filePath;
  std::string originalContent;
  std::string modifiedContent;
  KEMOR_FIELDS(io("workspacePath", s.workspacePath); io("filePath", s.filePath);
               io("originalContent", s.originalContent); io("modifiedContent", s.modifiedContent);)
};
KEMOR_RECORD(NesAcceptedModificationParams);

}  // namespace kemor::definition
