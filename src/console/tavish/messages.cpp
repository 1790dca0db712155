#include "console/tavish/messages.h"

#include <fmt/format.h>

#include <type_traits>

#include "core/transport/wire.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::console::tavish {

namespace {

template <class T>
constexpr bool kNoTypeText = false;

// A field's type as the console's decoding errors name it.
template <class T>
constexpr const char* TypeText() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "int";
  } else if constexpr (std::is_same_v<T, JsonObject>) {
    return "map[string]interface {}";
  } else {
    static_assert(kNoTypeText<T>, "no type text for this field");
    return "";
  }
}

template <class T>
base::Status DecodeParamsAs(const EngineMessage& m, T& out) {
  if (!m.params) return base::Fail("unexpected end of JSON input");
  if (m.params->is_null()) return base::Ok();
  if (!m.params->is_object()) return base::Failf("json: cannot unmarshal {} into a record", m.params->type_name());
  std::string err;
  bool ok = ::kemor::util::record::ReadReporting(*m.params, out, [&](const char* key, const auto& field) {
    err = fmt::format("json: cannot unmarshal into field {} of type {}", key, TypeText<std::decay_t<decltype(field)>>());
  });
  if (!ok) return base::Fail(err);
  return base::Ok();
}

}  // namespace

base::Status DecodeMessage(std::string_view body, EngineMessage& out) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return base::Fail("invalid character in JSON input");
  if (!j.is_object()) return base::Failf("json: cannot unmarshal {} into a request record", j.type_name());
  bool methodFits = ::kemor::util::record::ReadReporting(j, out, [](const char*, const auto&) {});
  const auto& version = out.jsonrpc;
  if (!version || !version->is_string() || version->get<std::string>() != "2.0") {
    return base::Failf("invalid RPC version {}", !version ? std::string() : version->is_string() ? version->get<std::string>() : version->dump());
  }
  if (!methodFits) return base::Fail("json: cannot unmarshal method into a string");
  if (!out.id.is_null() && !out.id.is_string() && !out.id.is_number_integer()) return base::Fail("invalid id type");
  return base::Ok();
}

base::Status DecodeParams(const EngineMessage& m, ChatAnswerParams& out) { return DecodeParamsAs(m, out); }
base::Status DecodeParams(const EngineMessage& m, ChatFinishParams& out) { return DecodeParamsAs(m, out); }
base::Status DecodeParams(const EngineMessage& m, ToolInvokeParams& out) { return DecodeParamsAs(m, out); }
base::Status DecodeParams(const EngineMessage& m, ToolCallSyncParams& out) { return DecodeParamsAs(m, out); }

void to_json(Json& j, const JsonObject& v) { j = v.value; }

void from_json(const Json& j, JsonObject& v) {
  if (!j.is_object()) throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  v.value = j;
}

base::Result<std::string> ParamsText(const Json& params) {
  try {
    return params.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return base::Fail(std::string(e.what()));
  }
}

std::string RequestText(const std::string& method, std::string paramsJson, std::string* id) {
  core::transport::WireRequest r;
  r.Method = method;
  r.Params = std::move(paramsJson);
  std::string uuid = ::kemor::util::NewUUID();
  if (id) *id = uuid;
  r.Id = core::transport::ID{std::move(uuid), 0};
  return core::transport::EncodeRequest(r);
}

KEMOR_RECORD_JSON(EngineMessage)
KEMOR_RECORD_JSON(ChatAnswerParams)
KEMOR_RECORD_JSON(ChatFinishParams)
KEMOR_RECORD_JSON(ToolInvokeParams)
KEMOR_RECORD_JSON(ToolCallSyncParams)
// Loose: initialize's folder list is written as an array even when empty; a run_in_terminal parameter
// of another type is ignored.
KEMOR_RECORD_JSON_LOOSE(InitializeParams)
KEMOR_RECORD_JSON_LOOSE(RunInTerminalParams)
KEMOR_RECORD_JSON(TerminalResult)

}  // namespace kemor::console::tavish
