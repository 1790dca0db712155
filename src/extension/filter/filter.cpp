#include "extension/filter/filter.h"

#include <map>
#include <mutex>
#include <vector>

namespace kemor::extension::filter {
namespace {
std::mutex g_filterMu;
std::vector<ChatContentHandler>& Handlers() {
  static auto* v = new std::vector<ChatContentHandler>();
  return *v;
}
std::vector<CommitMsgContentHandler>& CommitMsgHandlers() {
  static auto* v = new std::vector<CommitMsgContentHandler>();
  return *v;
}
std::vector<CommitMsgPostHandler>& CommitMsgPostHandlers() {
  static auto* v = new std::vector<CommitMsgPostHandler>();
  return *v;
}
std::map<std::string, std::string>& Statuses() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}
}  // namespace

void RegisterChatContentHandler(ChatContentHandler h) {
  std::lock_guard lk(g_filterMu);
  Handlers().push_back(std::move(h));
}

void ClearChatContentHandlers() {
  std::lock_guard lk(g_filterMu);
  Handlers().clear();
}

bool HasChatContentHandlers() {
  std::lock_guard lk(g_filterMu);
  return !Handlers().empty();
}

base::Result<FilterResult> FilterAskParams(const base::Context& ctx, const definition::AskParams& ask) {
  FilterResult r{"", ask};
  if (ask.chatTask == "RETRY_TASK" || ask.chatTask == "REPLY_TASK") return r;
  std::vector<ChatContentHandler> handlers;
  {
    std::lock_guard lk(g_filterMu);
    handlers = Handlers();
  }
  for (const auto& h : handlers) {
    auto verdict = h(ctx, r.Ask);
    if (!verdict) return base::Fail(verdict.error());
    if (*verdict == "BLOCK") return FilterResult{"blocked", ask};
    if (*verdict == "FILTER") r.Status = "filtered";
  }
  return r;
}

void RegisterCommitMsgContentHandler(CommitMsgContentHandler h) {
  std::lock_guard lk(g_filterMu);
  CommitMsgHandlers().push_back(std::move(h));
}

void RegisterCommitMsgPostHandler(CommitMsgPostHandler h) {
  std::lock_guard lk(g_filterMu);
  CommitMsgPostHandlers().push_back(std::move(h));
}

void ClearCommitMsgHandlers() {
  std::lock_guard lk(g_filterMu);
  CommitMsgHandlers().clear();
  CommitMsgPostHandlers().clear();
}

base::Result<CommitMsgFilterResult> FilterCommitMsgGenerateParam(const base::Context& ctx,
                                                                 const definition::CommitMsgGenerateParam& param) {
  CommitMsgFilterResult r{"", param};
  std::vector<CommitMsgContentHandler> handlers;
  {
    std::lock_guard lk(g_filterMu);
    handlers = CommitMsgHandlers();
  }
  for (const auto& h : handlers) {
    auto verdict = h(ctx, r.Param);
    if (!verdict) return base::Fail(verdict.error());
    if (*verdict == "BLOCK") return CommitMsgFilterResult{"blocked", param};
    if (*verdict == "FILTER") r.Status = "filtered";
  }
  return r;
}

base::Status PostFilterCommitMsg4ModelResponse(const base::Context& ctx, const std::string& message,
                                               const definition::CommitMsgGenerateParam& param) {
  std::vector<CommitMsgPostHandler> handlers;
  {
    std::lock_guard lk(g_filterMu);
    handlers = CommitMsgPostHandlers();
  }
  for (const auto& h : handlers) {
    if (auto st = h(ctx, message, param); !st) return st;
  }
  return base::Ok();
}

void SetFilterStatus(const std::string& requestId, const std::string& status) {
  std::lock_guard lk(g_filterMu);
  Statuses()[requestId] = status;
}

std::string GetFilterStatus(const std::string& requestId) {
  std::lock_guard lk(g_filterMu);
  auto it = Statuses().find(requestId);
  return it == Statuses().end() ? "" : it->second;
}

void RemoveFilterStatus(const std::string& requestId) {
  std::lock_guard lk(g_filterMu);
  Statuses().erase(requestId);
}

}  // namespace kemor::extension::filter
