#include "definition/profile_records.h"

#include "util/record_io.h"

namespace kemor::definition {

KEMOR_RECORD_JSON_LOOSE(WebViewParams)
KEMOR_RECORD_JSON_LOOSE(WebViewRenderPageParams)
KEMOR_RECORD_JSON_LOOSE(WebViewConfigParams)
KEMOR_RECORD_JSON_LOOSE(WebViewNotification)
KEMOR_RECORD_JSON_LOOSE(WebViewOpenUrlParams)
KEMOR_RECORD_JSON_LOOSE(WebViewUrlParams)
KEMOR_RECORD_JSON_LOOSE(WebViewUpdateDataPolicyParams)
KEMOR_RECORD_JSON_LOOSE(WebViewUpdateOfficialCommandEnd)
KEMOR_RECORD_JSON_LOOSE(WebViewWireRequest)
KEMOR_RECORD_JSON_LOOSE(InnerWebViewRequest)
KEMOR_RECORD_JSON_LOOSE(WebViewCommandJsObject)
KEMOR_RECORD_JSON_LOOSE(WebViewFilterJsObject)

}  // namespace kemor::definition
