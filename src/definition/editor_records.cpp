#include "definition/editor_records.h"

#include "util/record_io.h"

namespace kemor::definition {

void InlineEditParams::Preprocess() {
  if (preprocessed_) return;
  preprocessed_ = true;
  size_t from = 0;
  while (true) {
    size_t lf = fileContent.find('\n', from);
    if (lf == std::string::npos) {
      fileContentLines_.push_back(fileContent.substr(from));
      break;
    }
    fileContentLines_.push_back(fileContent.substr(from, lf - from));
    from = lf + 1;
  }
}

InlineEditParams EditPredictParams::ConvertEditPredictParamsToInlineEditParams() const {
  InlineEditParams p;
  p.textDocument = textDocument;
  p.position = position;
  p.requestId = requestId;
  p.fileContent = fileContent;
  p.trigger = trigger;
  p.diffHistory = diffHistory;
  p.fullDiffHistory = fullDiffHistory;
  p.importSnippets = importSnippets;
  p.lspSnippets = lspSnippets;
  p.recentlyViewedSnippets = recentlyViewedSnippets;
  p.abTestStatus = abTestStatus;
  p.version = "allInOne";
  if (!diagnostics.empty()) p.lintError = diagnostics;
  return p;
}

void CompletionParseReport::AddCostTime(const std::string& name, int64_t ms) {
  std::lock_guard lock(costMu_);
  if (!cost_) cost_.emplace();
  (*cost_)[name] = ms;
}

void CompletionParseReport::ExportCostTime(std::map<std::string, int64_t>& target) const {
  std::lock_guard lock(costMu_);
  if (cost_) {
    for (const auto& [k, v] : *cost_) target[k] = v;
  }
}

void CompletionParseReport::AddExtraData(const std::string& name, int64_t value) {
  AddExtraStringData(name, std::to_string(value));
}

void CompletionParseReport::AddExtraStringData(const std::string& name, const std::string& value) {
  std::lock_guard lock(extraMu_);
  if (!extra_) extra_.emplace();
  (*extra_)[name] = value;
}

void CompletionParseReport::ExportExtraData(std::map<std::string, std::string>& target) const {
  std::lock_guard lock(extraMu_);
  if (extra_) {
    for (const auto& [k, v] : *extra_) target[k] = v;
  }
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(Position)
KEMOR_RECORD_JSON(Range)
KEMOR_RECORD_JSON(LineRange)
KEMOR_RECORD_JSON(OffsetRange)
KEMOR_RECORD_JSON(Point)
KEMOR_RECORD_JSON(TextDocumentIdentifier)
KEMOR_RECORD_JSON(TextDocumentPositionParams)
KEMOR_RECORD_JSON(ErrorDiagnostic)
KEMOR_RECORD_JSON(DiffHistory)
KEMOR_RECORD_JSON(LintError)
KEMOR_RECORD_JSON(ImportSnippet)
KEMOR_RECORD_JSON(LspSnippet)
KEMOR_RECORD_JSON(RecentlyViewedSnippet)
KEMOR_RECORD_JSON(InlineEditParams)
KEMOR_RECORD_JSON(EditPredictParams)
KEMOR_RECORD_JSON(BaseInlineEditAction)
KEMOR_RECORD_JSON(NextEditLocationCodeAction)
KEMOR_RECORD_JSON(InlineEditNextAction)
KEMOR_RECORD_JSON(NextEditLocationActionMessage)

}  // namespace kemor::definition
