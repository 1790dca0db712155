#include "core/transport/wire.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "common/logging/logging.h"

namespace kemor::core::transport {

std::string ID::String() const {
  if (!Text()) return fmt::format("#{}", Number);
  return nlohmann::json(Name).dump();
}

std::string ID::Json() const {
  if (Text()) return nlohmann::json(Name).dump();
  return std::to_string(Number);
}

std::string IDString(const std::optional<ID>& id) { return id ? id->String() : std::string(); }

base::Error AsError(const Error& e) { return base::Error::WithPayload(e, e.Message); }

std::string ConnectionTypeString(ConnectionType t) {
  switch (t) {
    case ConnectionType::WebSocket: return "websocket";
    case ConnectionType::IPC: return "ipc";
    case ConnectionType::Stdio: return "stdio";
  }
  return "unknown";
}

std::string AddJsonrpcHeader(std::string_view data) {
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", data.size());
  out.append(data);
  return out;
}

base::Result<std::string> MarshalToRaw(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return base::Fail(std::string(e.what()));
  }
}

base::Result<std::string> MarshalToRaw(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return base::Fail(std::string(e.what()));
  }
}

namespace {
std::string Quote(std::string_view s) { return nlohmann::json(s).dump(); }

std::string ErrorObject(const Error& e) {
  std::string out = fmt::format(R"({{"code":{},"message":{})", e.Code, Quote(e.Message));
  if (e.Data) out += fmt::format(R"(,"data":{})", *e.Data);
  out += "}";
  return out;
}
}  // namespace

std::string EncodeRequest(Dialect d, std::string_view method, const RawMessage& params, int64_t id) {
  std::string p = params ? fmt::format(R"(,"params":{})", *params) : std::string();
  if (d == Dialect::Stdio) return fmt::format(R"({{"id":{},"jsonrpc":"2.0","method":{}{}}})", id, Quote(method), p);
  if (d == Dialect::WebSocket) {
    return fmt::format(R"({{"jsonrpc":"2.0","method":{},"params":{},"id":{},"IsMock":false}})", Quote(method),
                       params.value_or("null"), id);
  }
  return fmt::format(R"({{"jsonrpc":"2.0","method":{}{},"id":{}}})", Quote(method), p, id);
}

std::string EncodeNotification(Dialect d, std::string_view method, const RawMessage& params) {
  if (d == Dialect::WebSocket) {
    return fmt::format(R"({{"jsonrpc":"2.0","method":{},"params":{},"IsMock":false}})", Quote(method), params.value_or("null"));
  }
  std::string p = params ? fmt::format(R"(,"params":{})", *params) : std::string();
  return fmt::format(R"({{"jsonrpc":"2.0","method":{}{}}})", Quote(method), p);
}

std::string EncodeResult(Dialect d, const ID& id, std::string_view result) { return EncodeResultRaw(d, id.Json(), result); }

std::string EncodeResultRaw(Dialect d, const RawMessage& idJson, std::string_view result) {
  if (!idJson) {
    if (d == Dialect::Stdio) return fmt::format(R"({{"result":{},"jsonrpc":"2.0"}})", result);
    return fmt::format(R"({{"jsonrpc":"2.0","result":{}}})", result);
  }
  if (d == Dialect::Stdio) return fmt::format(R"({{"id":{},"result":{},"jsonrpc":"2.0"}})", *idJson, result);
  return fmt::format(R"({{"jsonrpc":"2.0","result":{},"id":{}}})", result, *idJson);
}

std::string EncodeRequest(const WireRequest& r) {
  std::string out = fmt::format(R"({{"jsonrpc":"2.0","method":{})", Quote(r.Method));
  if (r.Params) out += fmt::format(R"(,"params":{})", *r.Params);
  if (r.Meta) out += fmt::format(R"(,"meta":{})", *r.Meta);
  if (r.Id) out += fmt::format(R"(,"id":{})", r.Id->Json());
  out += fmt::format(R"(,"IsMock":{}}})", r.IsMock);
  return out;
}

std::string EncodeError(Dialect d, const ID& id, const Error& err) { return EncodeErrorRaw(d, id.Json(), err); }

std::string EncodeErrorRaw(Dialect d, const RawMessage& idJson, const Error& err) {
  const std::string& id = idJson ? *idJson : "null";
  if (d == Dialect::Stdio) return fmt::format(R"({{"id":{},"error":{},"jsonrpc":"2.0"}})", id, ErrorObject(err));
  return fmt::format(R"({{"jsonrpc":"2.0","error":{},"id":{}}})", ErrorObject(err), id);
}

bool JsonDepthWithin(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

namespace {

// Reads "id": a number that fits a signed 64-bit integer, or a string. nullopt for absent/null.
base::Result<std::optional<ID>> ReadId(const nlohmann::json& j) {
  auto it = j.find("id");
  if (it == j.end() || it->is_null()) return std::optional<ID>();
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::Failf("json: id {} overflows int64", it->dump());
    }
    return std::optional<ID>(ID{"", it->get<int64_t>()});
  }
  if (it->is_string()) return std::optional<ID>(ID{it->get<std::string>(), 0, true});
  return base::Failf("json: cannot unmarshal {} into id", it->type_name());
}

base::Result<std::optional<Error>> ReadError(const nlohmann::json& j) {
  auto it = j.find("error");
  if (it == j.end() || it->is_null()) return std::optional<Error>();
  if (!it->is_object()) return base::Failf("json: error is not an object");
  Error e;
  if (auto c = it->find("code"); c != it->end() && !c->is_null()) {
    if (!c->is_number_integer()) return base::Failf("json: error code is not an integer");
    e.Code = c->get<int64_t>();
  }
  if (auto m = it->find("message"); m != it->end() && !m->is_null()) {
    if (!m->is_string()) return base::Failf("json: error message is not a string");
    e.Message = m->get<std::string>();
  }
  if (auto dt = it->find("data"); dt != it->end() && !dt->is_null()) e.Data = dt->dump();
  return std::optional<Error>(std::move(e));
}

RawMessage ReadRaw(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return it->dump();
}

Incoming InvalidMessage(int64_t code, std::string message, RawMessage id = std::nullopt) {
  Incoming in;
  in.kind = Incoming::Invalid;
  in.invalid = Error{code, std::move(message), std::nullopt};
  in.invalidId = std::move(id);
  return in;
}

// The key that orders writes to one chat record: its request id, else its session id.
std::string ChatOrderKey(const std::string& method, const nlohmann::json& j) {
  if (method.rfind("chat/", 0) != 0) return {};
  auto p = j.find("params");
  if (p == j.end() || !p->is_object()) return {};
  for (const char* key : {"requestId", "sessionId"}) {
    if (auto v = p->find(key); v != p->end() && v->is_string() && !v->get_ref<const std::string&>().empty()) {
      return fmt::format("chat:{}:{}", key, v->get_ref<const std::string&>());
    }
  }
  return {};
}

}  // namespace

base::Result<Incoming> DecodeIncoming(Dialect d, std::string_view body) {
  if (!JsonDepthWithin(body)) {
    return InvalidMessage(CodeInvalidRequest, fmt::format("invalid request: JSON nested deeper than {} levels", kMaxJsonDepth));
  }
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return InvalidMessage(CodeParseError, "parse error: the body is not valid JSON");
  if (j.is_array()) return InvalidMessage(CodeInvalidRequest, "invalid request: batch requests are not supported");
  if (!j.is_object()) return InvalidMessage(CodeInvalidRequest, "invalid request: the body is not a JSON object");

  auto id = ReadId(j);
  if (!id) return InvalidMessage(CodeInvalidRequest, "invalid request: " + id.error().String());
  // the id the error answer goes to
  RawMessage idJson = *id ? RawMessage((*id)->Json()) : std::nullopt;
  auto invalid = [&](std::string message) { return InvalidMessage(CodeInvalidRequest, "invalid request: " + message, idJson); };

  if (d != Dialect::Stdio) {
    if (auto v = j.find("jsonrpc"); v != j.end() && !v->is_null()) {
      if (!v->is_string()) return invalid("jsonrpc is not a string");
      if (v->get_ref<const std::string&>() != "2.0") return invalid("invalid RPC version " + v->get<std::string>());
    }
  }
  if (d == Dialect::IPC && *id && !(*id)->Text() && (*id)->Number < 0) {
    return invalid(fmt::format("json: cannot unmarshal negative id {}", (*id)->Number));
  }
  std::string method;
  bool hasMethod = false;
  if (auto m = j.find("method"); m != j.end() && !m->is_null()) {
    if (!m->is_string()) return invalid("method is not a string");
    method = m->get<std::string>();
    hasMethod = true;
  }
  bool hasResult = j.contains("result");
  bool hasError = j.contains("error") && !j["error"].is_null();

  Incoming in;
  if (!method.empty()) {
    if (d == Dialect::Stdio && (hasResult || hasError)) return invalid("request carries a result or an error");
    if (d == Dialect::Stdio && *id && !(*id)->Text() && (*id)->Number < 0) {
      common::logging::Infof("Unmarshal failed: json: cannot unmarshal negative id {}", (*id)->Number);
      return in;  // dropped
    }
    in.kind = Incoming::Request;
    in.request.Method = std::move(method);
    in.request.Params = ReadRaw(j, "params");
    in.request.Id = *id;
    in.orderKey = ChatOrderKey(in.request.Method, j);
    return in;
  }
  if (hasMethod) return invalid("the method is empty");
  if (*id) {
    if (d == Dialect::Stdio && !hasResult && !hasError) return invalid("response carries neither a result nor an error");
    auto err = ReadError(j);
    if (!err) {
      auto bad = invalid(err.error().String());
      bad.answer = false;
      return bad;
    }
    in.kind = Incoming::Response;
    in.response.Id = *id;
    in.response.Err = std::move(*err);
    in.bare = !hasResult && !hasError;
    if (!in.response.Err) in.response.Result = ReadRaw(j, "result");
    return in;
  }
  if (d == Dialect::Stdio) return invalid("message is neither a request nor a response");
  if (d == Dialect::WebSocket) common::logging::Errorf("The message is neither a request or a response, ignore it");
  return in;  // dropped
}

}  // namespace kemor::core::transport
