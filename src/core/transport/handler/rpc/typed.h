#pragma once
// Typed handlers: decode the parameters into P, call the handler, encode R or map its error onto a
// JSON-RPC error, run the after-response callbacks, and survive a crash of the handler.
#include <exception>
#include <optional>
#include <stdexcept>

#include "acp-sdk/acp_error.h"
#include "base/clock.h"
#include "core/errors/errors.h"
#include "core/transport/handler/rpc/rpc.h"

namespace kemor::core::transport::handler::rpc {

template <class P, class R>
using TypedHandlerFunc = std::function<base::Result<R>(HandlerContext&, P&)>;
template <class P>
using NotificationHandler = std::function<base::Status(HandlerContext&, P&)>;

namespace detail {

// Parses `raw` into p; absent or null parameters leave p empty. The error text is the decoder's.
template <class P>
base::Status DecodeParams(const tr::RawMessage& raw, P& p) {
  if (!raw) return base::Ok();
  try {
    Json j = Json::parse(*raw);
    if (j.is_null()) return base::Ok();
    from_json(j, p);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
  return base::Ok();
}

template <class R>
Json ToJson(const R& r) {
  if constexpr (requires { r.has_value(); *r; }) {
    if (!r) return Json(nullptr);
    return ToJson(*r);
  } else {
    Json j;
    to_json(j, r);
    return j;
  }
}

// The parameters as JSON for monitoring (null when absent or unreadable).
Json ParamsJson(const tr::RawMessage& raw);

// The JSON-RPC error for a handler error, in the order storage, unified, agent protocol, other.
tr::Error MapError(const base::Error& err);

void LogPanic(const HandlerContext& hc, const std::string& what);
void RunAfterResponse(HandlerContext& hc);
// Hands the call's monitor record, when there is one, to call monitoring.
void ReportMonitor(HandlerContext& hc, base::TimePoint start, const Json& params, const Json& result,
                   const std::optional<base::Error>& err, const std::exception_ptr& crash);

}  // namespace detail

template <class P, class R>
HandlerFunc wrapTypedHandler(TypedHandlerFunc<P, R> handler) {
  return [handler = std::move(handler)](HandlerContext& hc) -> base::Status {
    const base::TimePoint start = base::Now();
    P params{};
    Json result = nullptr;
    const bool hasId = hc.Request.Id.has_value();
    try {
      if (auto d = detail::DecodeParams(hc.Request.Params, params); !d) {
        if (!hasId) return d;
        return hc.Writer->ReplyError(hc.Ctx(), hc.Request, tr::CodeInvalidParams, d.error().String());
      }
      base::Result<R> r = handler(hc, params);
      std::optional<base::Error> err;
      if (r) result = detail::ToJson(*r);
      else err = r.error();
      detail::ReportMonitor(hc, start, detail::ParamsJson(hc.Request.Params), result, err, nullptr);
      if (!hasId) {
        if (err) return std::unexpected(*err);
        return base::Ok();
      }
      if (err) {
        tr::Error e = detail::MapError(*err);
        if (e.Data) return hc.Writer->ReplyErrorWithData(hc.Ctx(), hc.Request, e.Code, e.Message, e.Data);
        return hc.Writer->ReplyError(hc.Ctx(), hc.Request, e.Code, e.Message);
      }
      if (auto s = hc.Writer->Reply(hc.Ctx(), hc.Request, result.dump(), std::nullopt); !s) return s;
      detail::RunAfterResponse(hc);
      return base::Ok();
    } catch (...) {
      const std::exception_ptr crash = std::current_exception();
      detail::LogPanic(hc, core::errors::GetRecoverMessage(crash));
      detail::ReportMonitor(hc, start, detail::ParamsJson(hc.Request.Params), result, std::nullopt, crash);
      if (!hasId) return base::Ok();
      auto s = hc.Writer->ReplyError(hc.Ctx(), hc.Request, tr::CodeInternalError, "Internal server error");
      if (!s) hc.GetLogger().Errorf("failed to send error response: {}", s.error());
      return s;
    }
  };
}

template <class P>
HandlerFunc wrapTypedNotificationHandler(NotificationHandler<P> handler) {
  return [handler = std::move(handler)](HandlerContext& hc) -> base::Status {
    P params{};
    try {
      if (auto d = detail::DecodeParams(hc.Request.Params, params); !d) {
        hc.GetLogger().Errorf("parsing params failed, params: {}, err: {}", hc.Request.Params.value_or(""), d.error());
        return d;
      }
      auto s = handler(hc, params);
      if (!s) hc.GetLogger().Errorf("handler notification err: {}", s.error());
      return s;
    } catch (...) {
      detail::LogPanic(hc, core::errors::GetRecoverMessage(std::current_exception()));
      return base::Ok();
    }
  };
}

template <class P, class R>
void RegisterTypedHandler(const std::string& method, TypedHandlerFunc<P, R> handler,
                          const std::vector<MiddlewareFunc>& custom = {}) {
  RegisterHandler(method, wrapTypedHandler<P, R>(std::move(handler)), custom);
}

template <class P>
void RegisterNotificationHandler(const std::string& method, NotificationHandler<P> handler,
                                 const std::vector<MiddlewareFunc>& custom = {}) {
  auto& reg = GlobalRegistry();
  if (reg.notificationHandlers.contains(method)) {
    throw std::logic_error("notification handler " + method + " is already registered");
  }
  reg.notificationHandlers[method] = WrapWithMiddlewares(wrapTypedNotificationHandler<P>(std::move(handler)), custom);
}

// Records without fields: any object decodes into them; they encode as {}.
struct EmptyRequest {};
struct EmptyResponse {};
void from_json(const Json& j, EmptyRequest& v);
void to_json(Json& j, const EmptyResponse& v);

}  // namespace kemor::core::transport::handler::rpc
