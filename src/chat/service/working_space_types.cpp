#include "chat/service/working_space_types.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kemor::chat::service {

namespace {

template <size_t N>
bool InSet(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

struct OpRule {
  std::string_view name;
  int saveType;
  bool record;
};

constexpr std::array<OpRule, 15> kOpRules{{
    {OpAcceptAll, 2, true},   {OpRejectAll, 1, true},       {OpApplyAll, 2, false},
    {OpCancel, 1, false},     {OpSwitch, 2, true},          {OpUpdateChatRecord, 0, false},
    {OpAccept, 2, true},      {OpReject, 1, true},          {OpApply, 2, false},
    {OpLoad, 0, false},       {OpCompleteApply, 2, false},  {OpSync, 2, false},
    {OpActivate, 0, true},    {OpCompleteApplied, 0, false}, {OpStartApplied, 0, false},
}};

const OpRule* FindOp(std::string_view op) {
  for (const auto& r : kOpRules) {
    if (r.name == op) return &r;
  }
  return nullptr;
}

}  // namespace

bool IsFinishStatus(std::string_view status) {
  return InSet(std::array{StatusAccepted, StatusPartiallyAccepted, StatusRejected}, status);
}

bool IsFailedStatus(std::string_view status) {
  return InSet(std::array{StatusGeneratingCancelled, StatusGeneratingFailed, StatusApplyingCancelled,
                          StatusApplyingFailed},
               status);
}

bool CanApplyStatus(std::string_view status) {
  return InSet(std::array{StatusGenerating, StatusPending, StatusApplyingCancelled, StatusApplyingFailed}, status);
}

int OperateSaveType(std::string_view op) {
  const OpRule* r = FindOp(op);
  return r ? r->saveType : -1;
}

bool NeedRecordOpType(std::string_view op) {
  const OpRule* r = FindOp(op);
  return r && r->record;
}

bool IsSnapshotOpType(std::string_view op) {
  return InSet(std::array{OpAcceptAll, OpAccept, OpRejectAll, OpCancel, OpSwitch, OpUpdateChatRecord, OpApply,
                          OpActivate, OpSync},
               op);
}

bool IsWorkingSpaceFileOpType(std::string_view op) {
  return InSet(std::array{OpAccept, OpReject, OpCancel, OpApply, OpCompleteApply, OpStartApplied, OpCompleteApplied,
                          OpSync},
               op);
}

bool IsUserCancelReason(std::string_view reason) {
  return InSet(std::array{ReasonUserCancel, ReasonCancelBySnapshot, ReasonCancelByAccept}, reason);
}

bool IsAgentSeriesApplyMode(std::string_view mode) { return mode == ApplyModeAgent || mode == ApplyModeIDE; }

bool IsFailedStatusIdeSeries(std::string_view series) { return series == "JetBrains" || series == "Kemor IDE"; }

}  // namespace kemor::chat::service
