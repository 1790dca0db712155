#pragma once
// Invokable tools: a typed function from a request record to a response record, wrapped once with
// NewInvokableTool into a tool that describes itself to the model and runs on the model's JSON
// arguments. The wrapper reads the arguments, calls the observers and the function, and writes the
// response as text, always in that order; it holds no changing state, so Invoke may run in several
// tasks at once (the callbacks and the function must allow that too).
//
//   auto t = tool::NewInvokableTool<ReadFileRequest, ReadFileResponse>(info,
//       [](const base::Context& ctx, std::shared_ptr<ReadFileRequest> req) -> tool::Reply<ReadFileResponse> {
//         ...
//       });
//
// R and P are records with to_json/from_json on nlohmann::ordered_json (KEMOR_RECORD), or JsonMap
// and Json for tools that take and give free JSON.

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent-graph/definition/tool.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::agent_graph::tool {

using definition::Json;
using definition::JsonMap;
using definition::ToolInfo;
using definition::ToolInput;
using definition::ToolOutput;

// Per-call options; none is defined, and Invoke ignores them.
struct Options {};
using Option = std::function<void(Options&)>;

// The output and the error of one invocation. Both may be set: a failed call keeps its response as
// the output's RawData when the tool was made WithReturnOutputWhileError.
struct InvokeResult {
  std::shared_ptr<ToolOutput> Output;
  std::optional<base::Error> Err;
  bool ok() const { return !Err.has_value(); }
};

class BaseTool {
 public:
  virtual ~BaseTool() = default;
  virtual base::Result<std::shared_ptr<ToolInfo>> Info(const base::Context& ctx) const = 0;
};

class InvokableTool : public BaseTool {
 public:
  virtual InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<ToolInput>& input,
                              const std::vector<Option>& opts = {}) const = 0;
};

// What a tool function returns: a response, an error, or both.
template <class P>
struct Reply {
  std::shared_ptr<P> Response;
  std::optional<base::Error> Err;

  Reply(std::shared_ptr<P> response) : Response(std::move(response)) {}  // NOLINT: implicit on purpose
  Reply(base::Error err) : Err(std::move(err)) {}                       // NOLINT
  Reply(std::unexpected<base::Error> err) : Err(std::move(err).error()) {}  // NOLINT: return base::Fail(...)
  Reply(std::shared_ptr<P> response, base::Error err) : Response(std::move(response)), Err(std::move(err)) {}
};

template <class R, class P>
using InvokeFunc = std::function<Reply<P>(const base::Context& ctx, std::shared_ptr<R> request)>;

// Replaces the JSON reading of the arguments; the value must hold a std::shared_ptr<R>.
using InputParser = std::function<base::Result<std::any>(const base::Context& ctx, const std::shared_ptr<ToolInput>& input)>;
// Replaces the JSON writing of the response (given as std::shared_ptr<P> inside the any).
using OutputConverter =
    std::function<base::Result<std::shared_ptr<ToolOutput>>(const base::Context& ctx, const std::any& response)>;
// Observers; `request` holds the typed request (std::shared_ptr<R>).
using BeforeInvokeCallback = std::function<void(const base::Context& ctx, const std::shared_ptr<ToolInfo>& info,
                                                const std::shared_ptr<ToolInput>& input, const std::any& request)>;
using OnSuccessCallback =
    std::function<void(const base::Context& ctx, const std::shared_ptr<ToolInfo>& info, const std::shared_ptr<ToolInput>& input,
                       const std::any& request, const std::shared_ptr<ToolOutput>& output)>;
using OnErrorCallback =
    std::function<void(const base::Context& ctx, const std::shared_ptr<ToolInfo>& info, const std::shared_ptr<ToolInput>& input,
                       const std::any& request, const base::Error& err)>;

struct createOptions {
  InputParser inputParser;
  OutputConverter outputConverter;
  bool returnOutputWhileError = false;
  BeforeInvokeCallback beforeInvokeCallback;
  OnSuccessCallback onSuccessCallback;
  OnErrorCallback onErrorCallback;
};
using CreateOption = std::function<void(createOptions&)>;

CreateOption WithInputParser(InputParser parser);
CreateOption WithOutputConverter(OutputConverter converter);
CreateOption WithReturnOutputWhileError();
CreateOption WithBeforeInvokeCallback(BeforeInvokeCallback cb);
CreateOption WithOnSuccessCallback(OnSuccessCallback cb);
CreateOption WithOnErrorCallback(OnErrorCallback cb);

namespace detail {

// The typed steps of one wrapper, erased so that the invocation itself is compiled once.
struct TypedSteps {
  // A new request read from JSON (std::shared_ptr<R>); throws on a value of the wrong shape.
  std::function<std::any(const Json& j)> readRequest;
  // True when the value holds exactly a std::shared_ptr<R>.
  std::function<bool(const std::any& v)> isRequest;
  // Calls the function: the response (std::shared_ptr<P>, may be empty) and its error.
  std::function<std::pair<std::any, std::optional<base::Error>>(const base::Context& ctx, const std::any& request)> call;
  // The response as JSON; throws when it cannot be written.
  std::function<void(Json& j, const std::any& response)> writeResponse;
};

std::shared_ptr<InvokableTool> MakeInvokableTool(std::shared_ptr<ToolInfo> info, TypedSteps steps,
                                                 const std::vector<CreateOption>& opts);

// JSON reading and writing of the free-JSON request and response.
void ReadToolJson(const Json& j, Json& v);
void ReadToolJson(const Json& j, JsonMap& v);
void WriteToolJson(Json& j, const Json& v);
void WriteToolJson(Json& j, const JsonMap& v);
template <class T>
void ReadToolJson(const Json& j, T& v) {
  from_json(j, v);
}
template <class T>
void WriteToolJson(Json& j, const T& v) {
  to_json(j, v);
}

}  // namespace detail

template <class R, class P, class... Opts>
std::shared_ptr<InvokableTool> NewInvokableTool(std::shared_ptr<ToolInfo> info, InvokeFunc<R, P> fn, Opts&&... opts) {
  detail::TypedSteps steps;
  steps.readRequest = [](const Json& j) -> std::any {
    auto r = std::make_shared<R>();
    detail::ReadToolJson(j, *r);
    return r;
  };
  steps.isRequest = [](const std::any& v) { return std::any_cast<std::shared_ptr<R>>(&v) != nullptr; };
  steps.call = [fn = std::move(fn)](const base::Context& ctx, const std::any& request) {
    Reply<P> reply = fn(ctx, std::any_cast<std::shared_ptr<R>>(request));
    std::any response;
    if (reply.Response) response = std::move(reply.Response);
    return std::pair<std::any, std::optional<base::Error>>(std::move(response), std::move(reply.Err));
  };
  steps.writeResponse = [](Json& j, const std::any& response) {
    const auto* p = std::any_cast<std::shared_ptr<P>>(&response);
    if (p == nullptr || *p == nullptr) {
      j = nullptr;
      return;
    }
    detail::WriteToolJson(j, **p);
  };
  return detail::MakeInvokableTool(std::move(info), std::move(steps), std::vector<CreateOption>{CreateOption(std::forward<Opts>(opts))...});
}

}  // namespace kemor::agent_graph::tool
