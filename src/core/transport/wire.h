#pragma once
// JSON-RPC 2.0 records of the local link and the Content-Length frame.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace kemor::core::transport {

// JSON text held undecoded; empty optional when absent.
using RawMessage = std::optional<std::string>;

// The id of a request: text when Name is set or IsString (an empty text), else Number.
struct ID {
  std::string Name;
  int64_t Number = 0;
  bool IsString = false;
  bool operator==(const ID&) const = default;
  auto operator<=>(const ID&) const = default;
  // "" for an absent id (see IDString), "#12" for a number, "\"name\"" (escaped) for text.
  std::string String() const;
  // The id as JSON: a string when Name is set or IsString, else the number.
  std::string Json() const;
  bool Text() const { return IsString || !Name.empty(); }
};
std::string IDString(const std::optional<ID>& id);

// The JSON-RPC error object; as an error value its text is Message.
struct Error {
  int64_t Code = 0;
  std::string Message;
  RawMessage Data;
  const std::string& Text() const { return Message; }
};
// The error as an error value carrying the object as payload.
base::Error AsError(const Error& e);

template <class... Args>
Error NewErrorf(int64_t code, fmt::format_string<Args...> f, Args&&... args) {
  return Error{code, fmt::format(f, std::forward<Args>(args)...), std::nullopt};
}
template <class... Args>
Error NewErrorfWithData(int64_t code, RawMessage data, fmt::format_string<Args...> f, Args&&... args) {
  return Error{code, fmt::format(f, std::forward<Args>(args)...), std::move(data)};
}

inline constexpr int64_t CodeServerOverloaded = -32000;
inline constexpr int64_t CodeUnknownError = -32001;
inline constexpr int64_t CodeParseError = -32700;
inline constexpr int64_t CodeInvalidRequest = -32600;
inline constexpr int64_t CodeMethodNotFound = -32601;
inline constexpr int64_t CodeInvalidParams = -32602;
inline constexpr int64_t CodeInternalError = -32603;

// A request, or a notification when ID is absent.
struct WireRequest {
  std::string Method;
  RawMessage Params;
  RawMessage Meta;
  std::optional<ID> Id;
  bool IsMock = false;
};

struct WireResponse {
  RawMessage Result;
  std::optional<Error> Err;
  std::optional<ID> Id;
};

enum class ConnectionType : int { WebSocket = 0, IPC = 1, Stdio = 2 };
inline constexpr ConnectionType ConnectionTypeWebSocket = ConnectionType::WebSocket;
inline constexpr ConnectionType ConnectionTypeIPC = ConnectionType::IPC;
inline constexpr ConnectionType ConnectionTypeStdio = ConnectionType::Stdio;
std::string ConnectionTypeString(ConnectionType t);

// "Content-Length: N\r\n\r\n" followed by the data.
std::string AddJsonrpcHeader(std::string_view data);

// The JSON text of a value.
base::Result<std::string> MarshalToRaw(const nlohmann::json& value);
base::Result<std::string> MarshalToRaw(const nlohmann::ordered_json& value);

// How a stream transport writes and tells apart messages.
// WebSocket: one frame per websocket message; requests carry IsMock and params (null when none).
enum class Dialect { IPC, Stdio, WebSocket };

// JSON texts of outgoing messages, members in the order each transport writes them.
std::string EncodeRequest(Dialect d, std::string_view method, const RawMessage& params, int64_t id);
std::string EncodeNotification(Dialect d, std::string_view method, const RawMessage& params);
std::string EncodeResult(Dialect d, const ID& id, std::string_view result);
// A result for the message whose id is given as its JSON text, left out when absent (for a peer that
// answers every message it is sent, notifications included).
std::string EncodeResultRaw(Dialect d, const RawMessage& idJson, std::string_view result);
// A whole request record as a link client writes it (IPC order): params and meta when set, the id when
// set, IsMock always.
std::string EncodeRequest(const WireRequest& r);
std::string EncodeError(Dialect d, const ID& id, const Error& err);
// An error for the message whose id is given as its JSON text; "id":null when absent (a message whose id
// could not be read).
std::string EncodeErrorRaw(Dialect d, const RawMessage& idJson, const Error& err);

// Deepest nesting of arrays and objects a decoded message may have: deeper input is refused before it is
// parsed, so no recursive walk over client JSON (dumping, masking, records) can exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 256;
// True when the text nests arrays and objects no deeper than `limit` (strings are skipped; the text need not
// be valid JSON). Linear, without recursion.
bool JsonDepthWithin(std::string_view text, size_t limit = kMaxJsonDepth);

// One incoming message, told apart.
struct Incoming {
  enum Kind { Request, Response, Ignore, Invalid } kind = Ignore;
  WireRequest request;    // Request (a notification when request.Id is absent)
  WireResponse response;  // Response
  // Response: the message had neither a result nor an error (a stray one is answered as invalid).
  bool bare = false;
  // Request: requests of one connection with the same non-empty key run one after another, in arrival
  // order ("chat:" and the record or session the params name, for the chat methods).
  std::string orderKey;
  // Invalid: the error answer (-32700 for a body that is not JSON, -32600 for a message of the wrong
  // shape) and the id it goes to, as JSON text (absent: null). Not answered when `answer` is false (a
  // malformed response: answering it could start an exchange of errors).
  Error invalid;
  RawMessage invalidId;
  bool answer = true;
};
// Decodes a frame body as the given transport does. Bodies that are not JSON or not a message give Invalid
// with the error answer to send; Ignore means the message is dropped; the connection goes on either way.
base::Result<Incoming> DecodeIncoming(Dialect d, std::string_view body);

}  // namespace kemor::core::transport
