#include "definition/inline_edit_records.h"

#include "util/record_io.h"

namespace kemor::definition {

KEMOR_RECORD_JSON(RetrieveSimilarSnippet)
KEMOR_RECORD_JSON(InlineEditPredictRequest)
KEMOR_RECORD_JSON(CodeToRewriteData)
KEMOR_RECORD_JSON(AreaAroundCodeData)
KEMOR_RECORD_JSON(InlineEditNextActionResponse)
KEMOR_RECORD_JSON(RewriteCodeAction)
KEMOR_RECORD_JSON(RewriteCodeActionMessage)
KEMOR_RECORD_JSON(InlineEditRewriteResponse)
KEMOR_RECORD_JSON(InlineEditTriggerEdit)
KEMOR_RECORD_JSON(InlineEditTriggerEditMessage)
KEMOR_RECORD_JSON(InlineEditResult)
KEMOR_RECORD_JSON(EditPredictMessage)
KEMOR_RECORD_JSON(NesResponse)
KEMOR_RECORD_JSON(NesAcceptedModificationParams)

}  // namespace kemor::definition
