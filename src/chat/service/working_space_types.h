#pragma once
// The working space's vocabulary: file and snapshot statuses with their groups, file modes, operation
// names with their save and record rules, the error codes of working-space operations, the content tags
// and the apply modes. The stored records themselves are in definition/working_space_records.h.

#include <string>
#include <string_view>

namespace kemor::chat::service {

// A status as stored; its text is the value itself.
using STATUS = std::string_view;

// File statuses.
inline constexpr STATUS StatusGenerating = "GENERATING";
inline constexpr STATUS StatusDeleting = "DELETING";
inline constexpr STATUS StatusPending = "PENDING";
inline constexpr STATUS StatusApplying = "APPLYING";
inline constexpr STATUS StatusApplied = "APPLIED";
inline constexpr STATUS StatusDeleted = "DELETED";
inline constexpr STATUS StatusGeneratingCancelled = "GENERATING_CANCELLED";
inline constexpr STATUS StatusGeneratingFailed = "GENERATING_FAILED";
inline constexpr STATUS StatusApplyingCancelled = "APPLYING_CANCELLED";
inline constexpr STATUS StatusApplyingFailed = "APPLYING_FAILED";
inline constexpr STATUS StatusDeletingFailed = "DELETING_FAILED";
inline constexpr STATUS StatusAccepted = "ACCEPTED";
inline constexpr STATUS StatusRejected = "REJECTED";

// Snapshot statuses besides the shared ones above.
inline constexpr STATUS StatusInit = "INIT";
inline constexpr STATUS StatusActiveInit = "ACTIVE_INIT";
inline constexpr STATUS StatusPartiallyAccepted = "PARTIALLY_ACCEPTED";
inline constexpr STATUS StatusOutdated = "OUTDATED";
inline constexpr STATUS StatusFailed = "FAILED";  // computed, never stored

// In-memory apply progress (WorkingSpaceFileStatusMap).
inline constexpr std::string_view ApplyProgressStartApplying = "START_APPLYING";
inline constexpr std::string_view ApplyProgressCompleteApplying = "COMPLETE_APPLYING";
inline constexpr std::string_view ApplyProgressFailedApplying = "FAILED_APPLYING";

// A finished file cannot be rejected again and counts as a stable version.
bool IsFinishStatus(std::string_view status);
// Generation or apply ended cancelled or failed.
bool IsFailedStatus(std::string_view status);
// Only these may be applied.
bool CanApplyStatus(std::string_view status);

// Modes of a file version and of a reference.
inline constexpr std::string_view ModeAdd = "ADD";
inline constexpr std::string_view ModeModified = "MODIFIED";
inline constexpr std::string_view ModeDelete = "DELETE";
inline constexpr std::string_view ReferenceModeNewed = "NEWED";
inline constexpr std::string_view ReferenceModeInherit = "INHERIT";

inline constexpr std::string_view ContentTypeFull = "FULL";
inline constexpr std::string_view ProviderTypeLocalFile = "LOCAL_FILE";

// Operation names.
using OP_TYPE = std::string_view;
inline constexpr OP_TYPE OpAcceptAll = "ACCEPT_ALL";
inline constexpr OP_TYPE OpRejectAll = "REJECT_ALL";
inline constexpr OP_TYPE OpApplyAll = "APPLY_ALL";
inline constexpr OP_TYPE OpCancel = "CANCEL";
inline constexpr OP_TYPE OpSwitch = "SWITCH";
inline constexpr OP_TYPE OpUpdateChatRecord = "UPDATE_CHAT_RECORD";
inline constexpr OP_TYPE OpAccept = "ACCEPT";
inline constexpr OP_TYPE OpReject = "REJECT";
inline constexpr OP_TYPE OpApply = "APPLY";
inline constexpr OP_TYPE OpLoad = "LOAD";
inline constexpr OP_TYPE OpCompleteApply = "COMPLETE_APPLY";
inline constexpr OP_TYPE OpSync = "SYNC";
inline constexpr OP_TYPE OpActivate = "ACTIVATE";
inline constexpr OP_TYPE OpCompleteApplied = "COMPLETE_APPLIED";
inline constexpr OP_TYPE OpStartApplied = "START_APPLIED";

// Operation parameters read by every operation.
inline constexpr std::string_view OpParamNoSave = "NO_SAVE";
inline constexpr std::string_view OpParamNoRecord = "NO_RECORD";
inline constexpr std::string_view OpParamNeedCancel = "NEED_CANCEL";

// What an operation saves first: 0 nothing; 2 the contents sent with it; 1 the same, only in the agent
// apply modes. -1 for an unknown name.
int OperateSaveType(std::string_view op);
// Whether the operation is recorded as a telemetry event.
bool NeedRecordOpType(std::string_view op);
bool IsSnapshotOpType(std::string_view op);
bool IsWorkingSpaceFileOpType(std::string_view op);

// Error codes of working-space operations; an empty code is success.
inline constexpr std::string_view ErrSqlQuery = "sql_query_error";
inline constexpr std::string_view ErrSqlExec = "sql_exec_error";
inline constexpr std::string_view ErrBatchOperate = "batch_operate_error";
inline constexpr std::string_view ErrUnsupported = "unsupported_error";
inline constexpr std::string_view ErrParam = "param_error";
inline constexpr std::string_view ErrLock = "lock_error";
inline constexpr std::string_view ErrDataCorrupt = "data_corrupt_error";
inline constexpr std::string_view ErrUnknown = "unknown_error";
inline constexpr std::string_view ErrGetContent = "get_content_error";
inline constexpr std::string_view ErrApplyUnknown = "apply_unknown_error";
inline constexpr std::string_view ErrFileSave = "file_save_error";
// Cancel reasons given on the user's behalf; they never produce a "failed" status.
inline constexpr std::string_view ReasonUserCancel = "user_cancel_error";
inline constexpr std::string_view ReasonCancelBySnapshot = "cancel_by_snapshot";
inline constexpr std::string_view ReasonCancelByAccept = "cancel_by_accept";
bool IsUserCancelReason(std::string_view reason);

// The result of a working-space operation: both empty on success.
struct OpError {
  std::string code;
  std::string message;
  bool ok() const { return code.empty(); }
};

// Content tags.
inline constexpr std::string_view TagEmptyFile = "TAVISH_TAG::EMPTY_FILE";
inline constexpr std::string_view TagContentUseWorkingSpaceLocal = "TAVISH_TAG::CONTENT_USE_WORKING_SPACE_LOCAL";

// Apply modes; both are agent series.
inline constexpr std::string_view ApplyModeIDE = "IDE";
inline constexpr std::string_view ApplyModeAgent = "AGENT";
bool IsAgentSeriesApplyMode(std::string_view mode);

// Editor series that get "failed" statuses instead of "cancelled".
bool IsFailedStatusIdeSeries(std::string_view series);

}  // namespace kemor::chat::service
