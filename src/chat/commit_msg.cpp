#include "chat/commit_msg.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agent-graph/tokenizer/tokenizer.h"
#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "chat/chatter.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/model_turn.h"
#include "chat/systemrule/system_rule.h"
#include "common/logging/logging.h"
#include "common/remoting/client/http.h"
#include "components/business.h"
#include "config/local_config.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"
#include "definition/chat_records.h"
#include "definition/records.h"
#include "extension/filter/filter.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "remoting/business.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"
#include "util/uri/uri.h"

namespace kemor::chat {

namespace commitmsg_internal {

namespace log = ::kemor::common::logging;
namespace support = ::kemor::chat::agents::support;
namespace fs = std::filesystem;
using definition::Json;

constexpr auto kCommitMsgClientWait = std::chrono::seconds(3);
constexpr const char* kCommitMsgFetchKey = "llm_model_result";
constexpr const char* kCommitMsgErrorReason = "{\"message\":\"CommitMsg generate error\"}";
constexpr const char* kCommitMsgTimeoutReason = "{\"message\":\"CommitMsg generate timeout\"}";

std::atomic<int64_t> g_commitMsgIdleMs{57000};

int64_t CommitMsgNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsCommitMsgSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimCommitMsgSpace(std::string_view s) {
  while (!s.empty() && IsCommitMsgSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCommitMsgSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Spaces, tabs, carriage returns and line feeds only.
bool IsBlankCommitDiff(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Calls fn with each line of s split at "\n" (a final "\n" gives a last empty line); stops when fn is false.
template <class Fn>
void ForEachCommitDiffLine(std::string_view s, Fn&& fn) {
  size_t start = 0;
  for (;;) {
    const size_t nl = s.find('\n', start);
    const std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

// The line without a final "(date <digits>)".
std::string_view StripCommitDatePostfix(std::string_view line) {
  if (line.empty() || line.back() != ')') return line;
  size_t i = line.size() - 1;
  size_t digits = 0;
  while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9') {
    --i;
    ++digits;
  }
  constexpr std::string_view kOpen = "(date ";
  if (digits == 0 || i < kOpen.size() || line.substr(i - kOpen.size(), kOpen.size()) != kOpen) return line;
  return line.substr(0, i - kOpen.size());
}

constexpr std::string_view kCommitDroppedLinePrefixes[] = {
    "Index:",   "diff --git", "==========================", "new file mode ",    "deleted file mode ",
    "index ",   "old mode ",  "new mode ",                  "similarity index ", "\\ No newline"};

bool IsDroppedCommitDiffLine(std::string_view line) {
  // Most lines are context, added or removed lines: only the first letters of the prefixes need a look.
  switch (line.empty() ? '\0' : line.front()) {
    case 'I': case 'd': case '=': case 'n': case 'i': case 'o': case 's': case '\\':
      return std::any_of(std::begin(kCommitDroppedLinePrefixes), std::end(kCommitDroppedLinePrefixes),
                         [&](std::string_view p) { return line.starts_with(p); });
    default:
      return false;
  }
}

bool IsDevNullCommitDiffLine(std::string_view line) {
  return line.size() >= 13 && (line.front() == '-' || line.front() == '+') &&
         (line.starts_with("--- /dev/null") || line.starts_with("+++ /dev/null"));
}

std::string CleanCommitDiff(std::string_view diff) {
  std::string out;
  out.reserve(diff.size());
  bool first = true;
  ForEachCommitDiffLine(diff, [&](std::string_view line) {
    if (IsDroppedCommitDiffLine(line)) return true;
    std::string_view kept;
    if (IsDevNullCommitDiffLine(line)) {
      kept = "None";
    } else {
      kept = TrimCommitMsgSpace(StripCommitDatePostfix(line));
    }
    if (!first) out.push_back('\n');
    out.append(kept);
    first = false;
    return true;
  });
  return out;
}

void ReportCommitMsgError(const base::Context& ctx, const std::string& requestId, int64_t code,
                          const std::string& message, std::vector<std::string> details) {
  support::LogBizErrorAndReport(ctx, requestId, requestId,
                                core::errors::AsError(core::errors::New(code, message, std::move(details))), nullptr);
}

void finishCommitMsgBusiness(const base::Context& ctx, const std::shared_ptr<definition::BusinessInfo>& business,
                             const std::string& stage) {
  if (!business || business->id.empty()) return;
  business->end_at = base::UnixMillis(base::Now());
  business->stage = stage;
  remoting::AsyncFinishBusiness(ctx, "", *business);
}

void doPostCommitMsgFilter(const base::Context& ctx, const std::string& message,
                           const definition::CommitMsgGenerateParam& param) {
  if (auto st = extension::filter::PostFilterCommitMsg4ModelResponse(ctx, message, param); !st) {
    log::FromContext(ctx).Warnf("Post filter commit msg failed, err={}", st.error().String());
  }
}

bool CommitMsgPathWithin(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A trailing separator of the root leaves an empty last element.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

}  // namespace commitmsg_internal

using namespace commitmsg_internal;

void SetCommitMsgIdlePeriod(base::Duration d) {
  g_commitMsgIdleMs = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void fixCommitMsgFormat(definition::CommitMsgGenerateParam& param) {
  if (param.codeDiffs.empty()) return;
  std::vector<std::string> kept;
  kept.reserve(param.codeDiffs.size());
  for (const auto& diff : param.codeDiffs) {
    std::string cleaned = CleanCommitDiff(diff);
    if (!IsBlankCommitDiff(cleaned)) kept.push_back(std::move(cleaned));
  }
  if (!kept.empty()) param.codeDiffs = std::move(kept);
}

namespace commitmsg_internal {

// Adds diff to kept while the token total stays within limit: whole, or its leading lines that fit. False
// once the limit is reached (nothing after this diff is kept).
bool AppendCommitDiffWithinLimit(std::vector<std::string>& kept, int64_t& total, std::string diff, int64_t limit) {
  namespace tk = ::kemor::agent_graph::tokenizer;
  const int64_t n = tk::CalDravoTokenCount(diff);
  if (total + n <= limit) {
    kept.push_back(std::move(diff));
    total += n;
    return true;
  }
  const int64_t budget = limit - total;
  if (budget <= 0) return false;
  int64_t used = 0;
  size_t end = 0;  // bytes of the leading lines that fit
  bool any = false;
  size_t offset = 0;
  ForEachCommitDiffLine(diff, [&](std::string_view line) {
    const int64_t c = tk::CalDravoTokenCount(line);
    if (used + c > budget) return false;
    used += c;
    end = offset + line.size();
    any = true;
    offset += line.size() + 1;
    return true;
  });
  if (any) {
    std::string head = diff.substr(0, end);
    if (!TrimCommitMsgSpace(head).empty()) kept.push_back(std::move(head));
  }
  return false;
}

}  // namespace commitmsg_internal

prompt::CommitMsgGeneratePromptInput truncateLength(prompt::CommitMsgGeneratePromptInput input, int64_t limit) {
  std::vector<std::string> kept;
  int64_t total = 0;
  for (auto& diff : input.CodeDiffs) {
    if (!AppendCommitDiffWithinLimit(kept, total, std::move(diff), limit)) break;
  }
  input.CodeDiffs = std::move(kept);
  return input;
}

std::vector<std::string> cleanAndCutCommitDiffs(const std::vector<std::string>& diffs, int64_t limit) {
  std::vector<std::string> kept;
  int64_t total = 0;
  bool anyLeft = false;
  for (const auto& diff : diffs) {
    std::string cleaned = CleanCommitDiff(diff);
    if (IsBlankCommitDiff(cleaned)) continue;
    anyLeft = true;
    if (!AppendCommitDiffWithinLimit(kept, total, std::move(cleaned), limit)) break;
  }
  if (anyLeft) return kept;
  // Every difference cleaned to nothing: they are cut as they came, as fixCommitMsgFormat keeps them.
  prompt::CommitMsgGeneratePromptInput raw;
  raw.CodeDiffs = diffs;
  return truncateLength(std::move(raw), limit).CodeDiffs;
}

prompt::CommitMsgGeneratePromptInput truncateLength(prompt::CommitMsgGeneratePromptInput input) {
  return truncateLength(std::move(input), config::GlobalTruncateConfig().GetChunkLimit("commit.msg"));
}

namespace commitmsg_internal {

// The prompt input without the differences.
prompt::CommitMsgGeneratePromptInput CommitMsgPromptInputHead(const definition::CommitMsgGenerateParam& param) {
  std::string language = param.preferredLanguage;
  std::string lower = language;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto it = support::LanguageCodeMap.find(lower); it != support::LanguageCodeMap.end()) language = it->second;

  prompt::CommitMsgGeneratePromptInput input;
  input.RequestId = param.requestId;
  const size_t n = std::min<size_t>(param.commitMessages.size(), kCommitMsgKept);
  input.CommitMsgs.assign(param.commitMessages.begin(), param.commitMessages.begin() + static_cast<std::ptrdiff_t>(n));
  input.PreferredLanguage = std::move(language);
  return input;
}

}  // namespace commitmsg_internal

prompt::CommitMsgGeneratePromptInput newCommitMsgPromptInput(const definition::CommitMsgGenerateParam& param) {
  auto input = CommitMsgPromptInputHead(param);
  input.CodeDiffs = param.codeDiffs;
  return input;
}

base::Result<definition::CommitMsgGenerateRequest> buildRemoteQuest(const definition::CommitMsgGenerateParam& param,
                                                                   const base::Context& ctx) {
  auto lg = log::FromContext(ctx);
  // Cleaned and cut in one pass: only the differences the prompt keeps are cleaned here.
  auto input = CommitMsgPromptInputHead(param);
  input.CodeDiffs = cleanAndCutCommitDiffs(param.codeDiffs, config::GlobalTruncateConfig().GetChunkLimit("commit.msg"));

  auto system = prompt::RenderCommitMsgGeneratePrompt(input);
  if (!system) {
    lg.Errorf("build prompt failed, err: {}", system.error().String());
    return base::Fail(system.error());
  }
  auto user = prompt::RenderCommitMsgGenerateUserPrompt(input);
  if (!user) {
    lg.Errorf("build commit gen user prompt failed, err: {}", user.error().String());
    return base::Fail(user.error());
  }
  lg.Debugf("build commit msg prompt: {}", *system);

  systemrule::AppendSystemRuleReq rule;
  rule.OriginSystemPrompt = *system;
  rule.RequestId = param.requestId;
  rule.IsEnableProjectRule = param.pluginPayloadConfig && param.pluginPayloadConfig->isEnableProjectRule;
  rule.Scene = "commit_msg";
  std::string systemPrompt = *system;
  if (auto withRules = systemrule::AppendSystemRules(ctx, rule); !withRules.empty()) systemPrompt = std::move(withRules);

  definition::CommitMsgGenerateRequest parts;
  parts.ChatPrompt = std::move(*user);
  parts.RequestId = param.requestId;
  parts.Stream = param.stream;
  parts.CustomSystemRoleContent = systemPrompt;
  parts.SystemRoleContent = std::move(systemPrompt);
  parts.Parameters = {{"temperature", 0.9}};
  parts.AgentId = "commit_message";
  return parts;
}

base::Result<common::remoting::client::Request> buildCallModelRequest(const base::Context& ctx,
                                                                      const definition::CommitMsgGenerateRequest& parts,
                                                                      const definition::BusinessInfo& business,
                                                                      const definition::CommitMsgGenerateParam& param) {
  definition::RemoteChatAsk ask;
  ask.version = "2";
  ask.agent_id = "ai_chat";
  ask.task_id = "common_chat";
  ask.request_id = parts.RequestId;
  ask.chat_record_id = parts.RequestId;
  ask.stream = parts.Stream;
  ask.chat_prompt = parts.ChatPrompt;
  ask.custom_system_role_content = parts.SystemRoleContent;
  ask.system_role_content = parts.SystemRoleContent;
  // The prepared sampling parameters travel with the ask.
  ask.parameters = parts.Parameters;
  ask.business = business;
  log::FromContext(ctx).Debugf("gen commit msg remoteAsk is: {}", Json(ask).dump());

  std::string service = "agent_commit_message";
  std::string agentId;
  if (param.pluginPayloadConfig && param.pluginPayloadConfig->isEnableProjectRule &&
      systemrule::IsSystemRuleExists(ctx)) {
    service = "agent_chat_ask";
    agentId = "ai_chat";
  }
  auto opts = StatusHeaderOptions(ctx);
  remoting::BigModelSvcRequest svc{service, kCommitMsgFetchKey, parts.Stream, remoting::RequestBody::ChatAsk(ask),
                                   parts.RequestId, agentId};
  return remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), nullptr, &opts);
}

void keepCurrentFilePathInWorkspace(const base::Context& ctx, definition::CommitMsgGenerateParam& param) {
  if (!param.pluginPayloadConfig || param.pluginPayloadConfig->currentFilePath.empty()) return;
  auto& current = param.pluginPayloadConfig->currentFilePath;
  const fs::path given(::kemor::util::uri::URIToPath(current));
  std::error_code ec;
  const fs::path real = given.is_absolute() ? fs::canonical(given, ec) : fs::path();
  if (!real.empty() && !ec) {
    if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace)) {
      for (const auto& folder : ws->WorkspaceFolders) {
        std::error_code rec;
        const fs::path root = fs::canonical(::kemor::util::uri::URIToPath(folder.uri), rec);
        if (!rec && !root.empty() && CommitMsgPathWithin(real, root)) return;
      }
    }
  }
  log::FromContext(ctx).Warnf("current file path is outside the workspace, ignored: {}", current);
  current.clear();
}

std::string commitMsgNewPart(const std::string& lastFull, const std::string& output) {
  if (output.starts_with(lastFull)) return output.substr(lastFull.size());
  return output;
}

CommitMsgStream::CommitMsgStream(std::string requestId, CommitMsgStreamOps ops)
    : requestId_(std::move(requestId)), ops_(std::move(ops)) {}

void CommitMsgStream::finishOnce(const std::string& stage, const std::string& reason, int64_t code,
                                 const char* failLog) {
  if (finished_) return;
  finished_ = true;
  if (ops_.finishBusiness) ops_.finishBusiness(stage);
  if (stage == "complete" && ops_.postFilter) ops_.postFilter(last_);
  if (ops_.finish) ops_.finish(reason, code, failLog);
}

bool CommitMsgStream::OnEvent(const remoting::sse::Event& ev) {
  if (finished_) return true;
  if (ev.Event == "error") {
    log::Warnf("Answer finish error, reason={}", ev.Data);
    ops_.report(10500, "commit message sse error", ev.Data);
    finishOnce("error", kCommitMsgErrorReason, 408,
               "Generate commit message interrupted, send request commitMsg/finish error:");
    return true;
  }
  if (ev.Event == "finish") {
    if (ev.Data == "forceFinish") {
      // The stream client's own finish after a silent period: the answer did not end.
      log::Errorf("CommitMsg generate timeout, stream silent, requestId={}", requestId_);
      ops_.report(10408, "commit message generate timeout", "stream idle");
      finishOnce("error", kCommitMsgTimeoutReason, 408,
                 "Generate commit message timeout, send request commitMsg/finish error:");
      return true;
    }
    log::Debugf("commit msg generate finish. requestId={}, commitMsg: {}", requestId_, last_);
    finishOnce("complete", "success", 200, "Generate commit message success, send request commitMsg/finish error:");
    return true;
  }
  auto decoded = definition::DecodeChatResponse(ev.Data);
  if (!decoded) {
    log::Errorf("Unmarshal sse msg data error: {}", decoded.error().String());
    ops_.report(10500, "unmarshal commit message sse data failed", decoded.error().String());
    return false;
  }
  if (decoded->body == "[DONE]") return false;
  if (decoded->statusCodeValue == 200) {
    auto body = definition::NewChatBody(decoded->body);
    if (!body) {
      log::Errorf("Unmarshal commitMsg body error: {}", body.error().String());
      ops_.report(10500, "unmarshal commit message body failed", body.error().String());
      return false;
    }
    std::string output = body->GetOutputText();
    std::string part = commitMsgNewPart(last_, output);
    last_ = std::move(output);
    ops_.answer(part);
    return false;
  }
  ops_.report(10400,
              fmt::format("commit message status code error: {}, message: {}", decoded->statusCodeValue, decoded->body),
              "");
  finishOnce("error", decoded->body, decoded->statusCodeValue,
             "Generate commit message failed, send request commitMsg/finish error:");
  log::Debugf("Answer finished, reason: {}", decoded->body);
  // A refused answer ends the generation: a later "finish" must not finish it again.
  return true;
}

void CommitMsgStream::OnTimeout() {
  if (finished_) return;
  log::Errorf("CommitMsg generate timeout");
  ops_.report(10408, "commit message generate timeout", "");
  finishOnce("error", kCommitMsgTimeoutReason, 408,
             "Generate commit message timeout, send request commitMsg/finish error:");
}

void CommitMsgStream::OnEnd(const std::optional<base::Error>& err) {
  if (finished_) return;
  const std::string why = err ? err->String() : "commit message stream ended without finish";
  log::Errorf("Generate commit message failed, requestId={}, err: {}", requestId_, why);
  ops_.report(10500, "commit message sse error", why);
  finishOnce("error", kCommitMsgErrorReason, 500,
             "Generate commit message failed, send request commitMsg/finish error:");
}

base::Status doPostCommitMsgGenerate(const base::Context& ctx, const common::remoting::client::Request& req,
                                     std::shared_ptr<definition::BusinessInfo> business,
                                     const definition::CommitMsgGenerateParam& param) {
  auto lg = log::FromContext(ctx);
  const std::string id = param.requestId;
  lg.Debugf("Async generate commit msg, request id: {}", id);
  CommitMsgStreamOps ops;
  ops.answer = [ctx, id, lg](const std::string& text) {
    definition::CommitMsgAnswer a;
    a.requestId = id;
    a.text = text;
    a.timestamp = CommitMsgNowMicros();
    if (auto st = core::transport::SendRequestWithTimeout(ctx, "commitMsg/answer", Json(a).dump(), nullptr,
                                                          kCommitMsgClientWait);
        !st) {
      lg.Errorf("Send request commitMsg/answer error: {}", st.error().String());
    }
  };
  ops.finish = [ctx, id, lg](const std::string& reason, int64_t code, const char* failLog) {
    definition::CommitMsgFinish f;
    f.requestId = id;
    f.reason = reason;
    f.statusCode = code;
    if (auto st = core::transport::SendRequestWithTimeout(ctx, "commitMsg/finish", Json(f).dump(), nullptr,
                                                          kCommitMsgClientWait);
        !st) {
      if (code == 200) {
        lg.Warnf("{} {}", failLog, st.error().String());
      } else {
        lg.Errorf("{} {}", failLog, st.error().String());
      }
    }
  };
  ops.finishBusiness = [ctx, business](const std::string& stage) { finishCommitMsgBusiness(ctx, business, stage); };
  ops.report = [ctx, id](int64_t code, const std::string& message, const std::string& detail) {
    ReportCommitMsgError(ctx, id, code, message, detail.empty() ? std::vector<std::string>{} : std::vector{detail});
  };
  // The post filter sees every difference cleaned; that clean-up waits until the answer is in.
  ops.postFilter = [ctx, param](const std::string& message) {
    auto cleaned = param;
    fixCommitMsgFormat(cleaned);
    doPostCommitMsgFilter(ctx, message, cleaned);
  };

  CommitMsgStream stream(id, std::move(ops));
  auto client = remoting::sse::NewSseChatClient(
      {}, {remoting::sse::WithPeriodTimeout(std::chrono::milliseconds(g_commitMsgIdleMs.load()))});
  auto handler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&,
                     const remoting::sse::Event& ev, remoting::sse::CloseChan& close) {
    if (stream.OnEvent(ev)) close.TrySend(std::nullopt);
  };
  auto timeoutHandler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&) {
    stream.OnTimeout();
  };
  base::Status res = base::Ok();
  try {
    res = client->SubscribeWithContext(ctx, kCommitMsgStreamTimeout, req, handler, timeoutHandler);
  } catch (...) {
    // The guarded task reports the crash; the client still gets its one finish.
    stream.OnEnd(base::Error("commit message stream crashed"));
    throw;
  }
  stream.OnEnd(res ? std::nullopt : std::optional<base::Error>(res.error()));
  return res;
}

definition::CommitMsgGenerateResult GenerateCommitMsg(const base::Context& callerCtx,
                                                      const definition::CommitMsgGenerateParam& in) {
  auto lg = log::FromContext(callerCtx);
  definition::CommitMsgGenerateResult out;
  out.requestId = in.requestId;
  auto refuse = [&](std::string message) {
    out.ErrorMsg = std::move(message);
    out.isSuccess = false;
    return out;
  };
  auto user = auth::GetCachedUserInfo();
  if (!user || user->Uid.empty()) return refuse("user not login");

  auto business =
      std::make_shared<definition::BusinessInfo>(components::InitBusinessInfo(callerCtx, "commit_msg", ""));
  const base::Context ctx = base::WithValue(callerCtx, support::kKeyBusinessContext, support::BusinessCtx{business});

  definition::CommitMsgGenerateParam param = in;
  keepCurrentFilePathInWorkspace(ctx, param);
  auto filtered = extension::filter::FilterCommitMsgGenerateParam(ctx, param);
  if (!filtered) {
    ReportCommitMsgError(ctx, in.requestId, 10500, "filter commit message param failed", {filtered.error().String()});
    return refuse("filter error");
  }
  if (filtered->Status == "blocked") return refuse("blocked by filter");
  param = std::move(filtered->Param);
  auto parts = buildRemoteQuest(param, ctx);
  if (!parts) {
    ReportCommitMsgError(ctx, in.requestId, 10500, "build commit message prompt failed", {parts.error().String()});
    return refuse("system error");
  }
  auto req = buildCallModelRequest(ctx, *parts, *business, param);
  if (!req) {
    if (auth::IsTokenExpiredError(req.error())) {
      ReportCommitMsgError(ctx, in.requestId, 10401, "login token expired", {req.error().String()});
      return refuse("login token expired");
    }
    lg.Errorf("Build new request to generate commit msg failed");
    ReportCommitMsgError(ctx, in.requestId, 10500, "build commit message request failed", {req.error().String()});
    return refuse(req.error().String());
  }
  if (!parts->Stream) return refuse("none stream is not unsupported");

  core::stable::GoSafe(
      ctx, [ctx, request = std::move(*req), business, param] { (void)doPostCommitMsgGenerate(ctx, request, business, param); },
      core::stable::SceneChatAsk);
  out.isSuccess = true;
  return out;
}

}  // namespace kemor::chat
