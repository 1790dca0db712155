#include "definition/completion_records.h"

#include "util/record_io.h"

namespace kemor::definition {

void to_json(Json& j, const CompletionParseReport&) { j = Json::object(); }
void from_json(const Json&, CompletionParseReport&) {}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(CompletionContext)
KEMOR_RECORD_JSON(RemoteModelParams)
KEMOR_RECORD_JSON(LocalModelParams)
KEMOR_RECORD_JSON(CompletionParams)
KEMOR_RECORD_JSON(PreCompletionParams)
KEMOR_RECORD_JSON(CompletionItem)
KEMOR_RECORD_JSON(CompletionList)
KEMOR_RECORD_JSON(CompletionResult)
KEMOR_RECORD_JSON(ApiResponse)
KEMOR_RECORD_JSON(CodeDependency)
KEMOR_RECORD_JSON(SimilarSnippet)
KEMOR_RECORD_JSON(CompletionParseInfo)
KEMOR_RECORD_JSON(ComputeStatisticsParams)
KEMOR_RECORD_JSON(PsiMethodCompletionItem)
KEMOR_RECORD_JSON(PsiClassCompletionItem)
KEMOR_RECORD_JSON(PsiFieldCompletionItem)
KEMOR_RECORD_JSON(PsiAvailableCompletionItem)
KEMOR_RECORD_JSON(PsiLinguistFilterParams)
KEMOR_RECORD_JSON(PluginCodeReferenceItem)
KEMOR_RECORD_JSON(PluginCodeReferenceResult)
KEMOR_RECORD_JSON(CodeUnitTest)
KEMOR_RECORD_JSON(RecentFileData)

}  // namespace kemor::definition
