#pragma once
// Editor positions and ranges, inline-edit and next-edit records, and the timing report of one
// completion's context parsing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

struct Position {
  double line = 0;
  double character = 0;
  KEMOR_FIELDS(io("line", s.line); io("character", s.character);)
  bool Equal(const Position& o) const { return line == o.line && character == o.character; }
};
KEMOR_RECORD(Position);

struct Range {
  Position start;
  Position end;
  KEMOR_FIELDS(io("start", s.start); io("end", s.end);)
  // start.line <= line <= end.line; characters are not compared.
  bool Contains(double line) const { return start.line <= line && line <= end.line; }
};
KEMOR_RECORD(Range);

struct LineRange {
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  KEMOR_FIELDS(io("StartLine", s.StartLine); io("EndLine", s.EndLine);)
  bool Contains(const LineRange& t) const { return t.StartLine >= StartLine && EndLine >= t.EndLine; }
  bool Intersects(const LineRange& t) const { return t.EndLine >= StartLine && EndLine >= t.StartLine; }
};
KEMOR_RECORD(LineRange);

struct OffsetRange {
  uint32_t StartOffset = 0;
  uint32_t EndOffset = 0;
  KEMOR_FIELDS(io("StartOffset", s.StartOffset); io("EndOffset", s.EndOffset);)
  bool Contains(const OffsetRange& t) const { return ContainOffset(t.StartOffset, t.EndOffset); }
  bool ContainOffset(uint32_t start, uint32_t end) const { return start >= StartOffset && EndOffset >= end; }
};
KEMOR_RECORD(OffsetRange);

struct Point {
  uint32_t Row = 0;
  uint32_t Column = 0;
  KEMOR_FIELDS(io("Row", s.Row); io("Column", s.Column);)
};
KEMOR_RECORD(Point);

struct TextDocumentIdentifier {
  std::string uri;
  KEMOR_FIELDS(io("uri", s.uri);)
};
KEMOR_RECORD(TextDocumentIdentifier);

struct TextDocumentPositionParams {
  TextDocumentIdentifier textDocument;
  Position position;
  KEMOR_FIELDS(io("textDocument", s.textDocument); io("position", s.position);)
};
KEMOR_RECORD(TextDocumentPositionParams);

struct ErrorDiagnostic {
  std::string filePath;
  Range range;
  std::string content;
  std::string message;
  std::string severity;
  KEMOR_FIELDS(io("filePath", s.filePath); io("range", s.range); io("content", s.content);
               io("message", s.message); io("severity", s.severity);)
};
KEMOR_RECORD(ErrorDiagnostic);

struct DiffHistory {
  std::string filename;
  std::string diff_content;
  KEMOR_FIELDS(io("filename", s.filename); io("diff_content", s.diff_content);)
};
KEMOR_RECORD(DiffHistory);

struct LintError {
  int64_t line_index = 0;
  std::string line_content;
  std::string linter_content;
  KEMOR_FIELDS(io("line_index", s.line_index); io("line_content", s.line_content);
               io("linter_content", s.linter_content);)
};
KEMOR_RECORD(LintError);

struct ImportSnippet {
  std::string filename;
  std::string page_content;
  KEMOR_FIELDS(io("filename", s.filename); io("page_content", s.page_content);)
};
KEMOR_RECORD(ImportSnippet);

struct LspSnippet {
  std::string filename;
  std::string page_content;
  int64_t startLine = 0;
  int64_t endLine = 0;
  bool isLowConfidence = false;
  KEMOR_FIELDS(io("filename", s.filename); io("page_content", s.page_content); io.opt("startLine", s.startLine);
               io.opt("endLine", s.endLine); io.opt("isLowConfidence", s.isLowConfidence);)
};
KEMOR_RECORD(LspSnippet);

struct RecentlyViewedSnippet {
  std::string filename;
  std::string page_content;
  int64_t startLine = 0;
  int64_t endLine = 0;
  KEMOR_FIELDS(io("filename", s.filename); io("page_content", s.page_content); io.opt("startLine", s.startLine);
               io.opt("endLine", s.endLine);)
};
KEMOR_RECORD(RecentlyViewedSnippet);

struct InlineEditParams : TextDocumentPositionParams {
  std::string requestId;
  std::string sessionId;
  std::vector<ErrorDiagnostic> diagnostics;
  std::string fileContent;
  std::string trigger;
  int64_t tabWidth = 0;
  std::string tabChar;
  std::string version;
  std::vector<DiffHistory> diffHistory;
  std::vector<LintError> lintError;
  std::vector<DiffHistory> fullDiffHistory;
  std::vector<ImportSnippet> importSnippets;
  std::vector<LspSnippet> lspSnippets;
  std::vector<RecentlyViewedSnippet> recentlyViewedSnippets;
  bool abTestStatus = false;
  KEMOR_FIELDS(TextDocumentPositionParams::Fields(s, io); io("requestId", s.requestId); io("sessionId", s.sessionId);
               io("diagnostics", s.diagnostics); io("fileContent", s.fileContent); io("trigger", s.trigger);
               io("tabWidth", s.tabWidth); io("tabChar", s.tabChar); io("version", s.version);
               io("diffHistory", s.diffHistory); io("lintError", s.lintError);
               io("fullDiffHistory", s.fullDiffHistory); io("importSnippets", s.importSnippets);
               io("lspSnippets", s.lspSnippets); io("recentlyViewedSnippets", s.recentlyViewedSnippets);
               io("abTestStatus", s.abTestStatus);)

  // Splits fileContent at every LF once; later calls keep the first result.
  void Preprocess();
  const std::vector<std::string>& GetFileContentLines() const { return fileContentLines_; }

 private:
  bool preprocessed_ = false;
  std::vector<std::string> fileContentLines_;  // in memory only
};
KEMOR_RECORD(InlineEditParams);

struct EditPredictParams : TextDocumentPositionParams {
  std::string requestId;
  std::vector<DiffHistory> diffHistory;
  std::vector<DiffHistory> fullDiffHistory;
  std::vector<LintError> diagnostics;
  std::string fileContent;
  std::string trigger;
  std::vector<ImportSnippet> importSnippets;
  std::vector<LspSnippet> lspSnippets;
  std::vector<RecentlyViewedSnippet> recentlyViewedSnippets;
  bool abTestStatus = false;
  KEMOR_FIELDS(TextDocumentPositionParams::Fields(s, io); io("requestId", s.requestId);
               io("diffHistory", s.diffHistory); io("fullDiffHistory", s.fullDiffHistory);
               io("diagnostics", s.diagnostics); io("fileContent", s.fileContent); io("trigger", s.trigger);
               io("importSnippets", s.importSnippets); io("lspSnippets", s.lspSnippets);
               io("recentlyViewedSnippets", s.recentlyViewedSnippets); io("abTestStatus", s.abTestStatus);)

  InlineEditParams ConvertEditPredictParamsToInlineEditParams() const;
};
KEMOR_RECORD(EditPredictParams);

struct BaseInlineEditAction {
  bool success = false;
  std::string message;
  std::string requestId;
  std::string sessionId;
  std::string action;
  std::string cacheId;
  bool HasValidContent = false;  // not encoded
  KEMOR_FIELDS(io("success", s.success); io("message", s.message); io("requestId", s.requestId);
               io("sessionId", s.sessionId); io("action", s.action); io("cacheId", s.cacheId);)
};
KEMOR_RECORD(BaseInlineEditAction);

struct NextEditLocationCodeAction {
  int64_t nextLineNumber = 0;
  bool hasRewriteCode = false;
  KEMOR_FIELDS(io("nextLineNumber", s.nextLineNumber); io("hasRewriteCode", s.hasRewriteCode);)
};
KEMOR_RECORD(NextEditLocationCodeAction);

struct InlineEditNextAction {
  int64_t source_line_number = 0;
  std::string predicted_edit_intent;
  KEMOR_FIELDS(io("source_line_number", s.source_line_number);
               io("predicted_edit_intent", s.predicted_edit_intent);)
};
KEMOR_RECORD(InlineEditNextAction);

struct NextEditLocationActionMessage : BaseInlineEditAction {
  NextEditLocationCodeAction data;
  std::vector<InlineEditNextAction> PossibleNextCodeAction;
  KEMOR_FIELDS(BaseInlineEditAction::Fields(s, io); io("data", s.data);
               io("PossibleNextCodeAction", s.PossibleNextCodeAction);)
  bool HasValidAction() const { return data.nextLineNumber > 0; }
};
KEMOR_RECORD(NextEditLocationActionMessage);

// Named timings (ms) and extra values of one completion's context parsing; safe for concurrent use.
class CompletionParseReport {
 public:
  void AddCostTime(const std::string& name, int64_t ms);
  void ExportCostTime(std::map<std::string, int64_t>& target) const;
  void AddExtraData(const std::string& name, int64_t value);
  void AddExtraStringData(const std::string& name, const std::string& value);
  void ExportExtraData(std::map<std::string, std::string>& target) const;

 private:
  mutable std::mutex costMu_;
  std::optional<std::map<std::string, int64_t>> cost_;
  mutable std::mutex extraMu_;
  std::optional<std::map<std::string, std::string>> extra_;
};

inline std::unique_ptr<CompletionParseReport> NewCompletionParseReport() {
  return std::make_unique<CompletionParseReport>();
}

}  // namespace kemor::definition
