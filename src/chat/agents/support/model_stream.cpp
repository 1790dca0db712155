#include "chat/agents/support/model_stream.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "auth/user_info.h"
#include "base/chan.h"
#include "common/logging/logging.h"
#include "config/client_cache.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "encrypt/encrypt.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace kemor::chat::agents::support {
namespace lg = common::logging;
namespace errs = core::errors;
using nlohmann::json;
using definition::Json;

const errs::ErrorPtr ErrStreamInternal = errs::New(500, "Internal server error");
const errs::ErrorPtr ErrStreamNetwork = errs::New(10408, "Request timeout");
const errs::ErrorPtr ErrStreamModelTimeout = errs::New(80408, "Model returns timeout");
const errs::ErrorPtr ErrStreamModelInternal = errs::New(80500, "Model response internal error");

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The object text, or a discarded value.
json Parse(std::string_view text) { return json::parse(text, nullptr, false); }

std::string Str(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// ---- partial arguments --------------------------------------------------------------------------------

// The value of a string member's raw text (between its quotes) when the text is exactly what the JSON
// writer would print for that value: valid UTF-8, no control bytes, no quote, and only the escapes \\,
// \b, \f, \n, \r and \t. Such a member's JSON is its raw text again, so a long one is neither run
// through the general reader nor written out anew. nullopt for any other text.
std::optional<std::string> DecodeCanonicalString(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') continue;
    if (i + 1 >= raw.size()) return std::nullopt;
    char e = 0;
    switch (raw[i + 1]) {
      case '\\': e = '\\'; break;
      case 'b': e = '\b'; break;
      case 'f': e = '\f'; break;
      case 'n': e = '\n'; break;
      case 'r': e = '\r'; break;
      case 't': e = '\t'; break;
      default: return std::nullopt;
    }
    out.append(raw, run, i - run);
    out.push_back(e);
    run = ++i + 1;
  }
  out.append(raw, run, raw.size() - run);
  if (!::kemor::util::ValidUtf8(raw)) return std::nullopt;
  return out;
}

// Writes a value DecodeCanonicalString gave as the JSON writer does.
void AppendPlainString(std::string& out, const std::string& v) {
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char* e = nullptr;
    switch (v[i]) {
      case '\\': e = "\\\\"; break;
      case '\b': e = "\\b"; break;
      case '\f': e = "\\f"; break;
      case '\n': e = "\\n"; break;
      case '\r': e = "\\r"; break;
      case '\t': e = "\\t"; break;
      default: continue;
    }
    out.append(v, run, i - run);
    out += e;
    run = i + 1;
  }
  out.append(v, run, v.size() - run);
  out += '"';
}

Json StringMember(std::string_view raw) {
  if (auto fast = DecodeCanonicalString(raw)) return Json(std::move(*fast));
  std::string escaped = "\"";
  for (char c : raw) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  escaped += '"';
  auto j = Json::parse(escaped, nullptr, false);
  if (!j.is_discarded() && j.is_string()) return j;
  std::string out(raw);
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string r;
    size_t pos = 0;
    while (true) {
      size_t f = out.find(from, pos);
      if (f == std::string::npos) break;
      r.append(out, pos, f - pos);
      r.append(to);
      pos = f + from.size();
    }
    r.append(out, pos);
    out = std::move(r);
  };
  replace("\\\\", "\\");
  replace("\\\"", "\"");
  replace("\\/", "/");
  replace("\\n", "\n");
  return out;
}

// ---- notifications ------------------------------------------------------------------------------------

std::string NextLocalMidnight() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_mday += 1;
  tm.tm_isdst = -1;
  std::time_t next = std::mktime(&tm);
  std::tm out{};
  localtime_r(&next, &out);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &out);
  long off = out.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char tz[16];
  int hours = static_cast<int>(std::labs(off) / 3600 % 24), minutes = static_cast<int>(std::labs(off) % 3600 / 60);
  std::snprintf(tz, sizeof tz, "%c%02d:%02d", off < 0 ? '-' : '+', hours, minutes);
  return std::string(buf) + tz;
}

// The model-queue status inside an error body: an error whose message is an error whose message is
// the status.
std::optional<definition::ModelQueueStatusResult> QueueStatusFromBody(const std::string& body) {
  json outer = Parse(body);
  json inner = Parse(Str(outer, "message"));
  json status = Parse(Str(inner, "message"));
  if (!status.is_object()) return std::nullopt;
  try {
    return Json(status).get<definition::ModelQueueStatusResult>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct ReadState {
  std::mutex mu;
  oai::ChatCompletionResponse resp;
  PartialArgsCursor cursor;
  bool returned = false;  // the turn has handed the response back; no more merging
};

}  // namespace

void HandleNotifications(const base::Context& ctx, const std::string& body, const std::string& requestId,
                         const std::string& sessionId, const std::map<std::string, std::string>* extras,
                         const NotificationHandler& handler) {
  lg::Logger log = lg::FromContext(ctx);
  log.Debugf("common agent chat notifications: {}", body);
  size_t hash = body.find('#');
  if (hash == std::string::npos) return;
  // Everything after the marker is the JSON: a '#' inside a notification's text does not cut it.
  json j = Parse(std::string_view(body).substr(hash + 1));
  definition::ChatNotifications n;
  try {
    if (!j.is_object()) return;
    n = Json(j).get<definition::ChatNotifications>();
  } catch (const std::exception&) {
    return;
  }
  std::string midnight = NextLocalMidnight();
  auto cache = config::PersistentCache();
  std::vector<definition::ChatNotification> kept;
  for (auto& item : n.notifications) {
    bool always = isAlwaysShowNotificationType(item.notificationType);
    if (!always && (!cache || !cache->ShouldShowNotification(item.notificationType))) continue;
    if (!always) {
      if (auto st = cache->SetNotificationTimeAndSave(item.notificationType, midnight); !st) {
        log.Errorf("Failed to save notification time: {}", st.error().String());
      }
    }
    kept.push_back(std::move(item));
  }
  if (kept.empty()) return;
  n.requestId = requestId;
  n.sessionId = sessionId;
  if (extras != nullptr) {
    if (auto it = extras->find("sessionType"); it != extras->end()) n.sessionType = it->second;
  }
  n.notifications = std::move(kept);
  if (handler) {
    handler(ctx, n);
    return;
  }
  auto st = core::transport::SendRequestWithTimeout(ctx, "chat/notification", Json(n).dump(), nullptr,
                                                    std::chrono::seconds(3));
  if (!st) log.Warnf("send chat/notification failed: {}", st.error().String());
}

bool isAlwaysShowNotificationType(const std::string& type) { return type == "ocr_converting_image"; }

void PartialArgsCursor::Follow(const std::string& callId) {
  if (callId == id_) return;
  *this = PartialArgsCursor();
  id_ = callId;
}

void PartialArgsCursor::AddMember(std::string_view text) {
  std::string_view rawKey = text.substr(keyStart_ + 1, keyEnd_ - keyStart_ - 1);
  std::string_view raw = text.substr(valueStart_, pos_ - valueStart_);
  auto key = Json::parse("\"" + std::string(rawKey) + "\"", nullptr, false);
  std::string name = key.is_string() ? key.get<std::string>() : std::string(rawKey);
  char c = raw.front();
  if (c == '"') {
    std::string_view inner = raw.substr(1, raw.size() - 2);
    if (auto fast = DecodeCanonicalString(inner)) {
      map_[name] = Json(std::move(*fast));
      plain_.insert(name);
      dirty_ = true;
      return;
    }
    map_[name] = StringMember(inner);
  } else if (c == '{' || c == '[' || raw == "null") {
    auto v = Json::parse(raw, nullptr, false);
    if (v.is_discarded()) {
      phase_ = Phase::kStopped;
      return;
    }
    map_[name] = std::move(v);
  } else if (raw == "true" || raw == "false") {
    map_[name] = raw == "true";
  } else {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
    map_[name] = (ec == std::errc() && p == raw.data() + raw.size()) ? n : 0;
  }
  plain_.erase(name);
  dirty_ = true;
}

const definition::JsonMap& PartialArgsCursor::Advance(std::string_view text) {
  if (phase_ == Phase::kStart && !text.empty() && text.front() == '"') quoted_ = true;
  if (quoted_) {
    // Rare: the arguments are a JSON string holding the object; walk its decoded text whole.
    if (auto m = parsePartialArguments(text)) {
      map_ = std::move(*m);
      plain_.clear();
      dirty_ = true;
    }
    return map_;
  }
  auto ws = [&] {
    while (pos_ < text.size() && std::isspace(static_cast<unsigned char>(text[pos_]))) ++pos_;
  };
  while (pos_ < text.size() && phase_ != Phase::kStopped) {
    switch (phase_) {
      case Phase::kStart:
        ws();
        if (pos_ >= text.size()) break;
        phase_ = text[pos_] == '{' ? Phase::kBeforeKey : Phase::kStopped;
        ++pos_;
        break;
      case Phase::kBeforeKey:
        ws();
        if (pos_ >= text.size()) break;
        if (text[pos_] != '"') {
          phase_ = Phase::kStopped;
          break;
        }
        keyStart_ = pos_++;
        escape_ = false;
        phase_ = Phase::kInKey;
        break;
      case Phase::kInKey:
        for (; pos_ < text.size(); ++pos_) {
          if (escape_) {
            escape_ = false;
          } else if (text[pos_] == '\\') {
            escape_ = true;
          } else if (text[pos_] == '"') {
            keyEnd_ = pos_++;
            phase_ = Phase::kAfterKey;
            break;
          }
        }
        break;
      case Phase::kAfterKey:
        ws();
        if (pos_ >= text.size()) break;
        if (text[pos_] != ':') {
          phase_ = Phase::kStopped;
          break;
        }
        ++pos_;
        phase_ = Phase::kBeforeValue;
        break;
      case Phase::kBeforeValue:
        ws();
        if (pos_ >= text.size()) break;
        valueStart_ = pos_;
        kind_ = text[pos_];
        inString_ = kind_ == '"';
        escape_ = false;
        depth_ = (kind_ == '{' || kind_ == '[') ? 1 : 0;
        if (inString_ || depth_ > 0) ++pos_;
        phase_ = Phase::kInValue;
        break;
      case Phase::kInValue: {
        bool done = false;
        if (kind_ == '"') {
          for (; pos_ < text.size() && !done; ++pos_) {
            if (escape_) escape_ = false;
            else if (text[pos_] == '\\') escape_ = true;
            else if (text[pos_] == '"') done = true;
          }
        } else if (depth_ > 0) {
          for (; pos_ < text.size() && !done; ++pos_) {
            char d = text[pos_];
            if (inString_) {
              if (escape_) escape_ = false;
              else if (d == '\\') escape_ = true;
              else if (d == '"') inString_ = false;
            } else if (d == '"') {
              inString_ = true;
            } else if (d == '{' || d == '[') {
              ++depth_;
            } else if ((d == '}' || d == ']') && --depth_ == 0) {
              done = true;
            }
          }
        } else {
          while (pos_ < text.size() && text[pos_] != ',' && text[pos_] != '}' &&
                 !std::isspace(static_cast<unsigned char>(text[pos_]))) {
            ++pos_;
          }
          // A number or literal is complete only once something follows it.
          done = pos_ < text.size() && pos_ > valueStart_;
          if (pos_ < text.size() && pos_ == valueStart_) phase_ = Phase::kStopped;
        }
        if (done) {
          AddMember(text);
          if (phase_ != Phase::kStopped) phase_ = Phase::kAfterValue;
        }
        break;
      }
      case Phase::kAfterValue:
        ws();
        if (pos_ >= text.size()) break;
        if (text[pos_] == ',') {
          ++pos_;
          phase_ = Phase::kBeforeKey;
        } else {
          phase_ = Phase::kStopped;
        }
        break;
      case Phase::kStopped:
        break;
    }
  }
  return map_;
}

ToolParseEventPtr PartialArgsCursor::DeltaEvent(definition::Json toolCall, const std::string& wholeArgs,
                                                const std::string& piece) {
  if (live_ && live_.use_count() == 1) {
    live_->Extra["whole_args"].get_ref<std::string&>().append(piece);
  } else {
    live_ = std::make_shared<definition::ToolParseEvent>();
    live_->Type = "deltaParsing";
    live_->Extra["whole_args"] = wholeArgs;
  }
  live_->ToolCall = std::move(toolCall);
  live_->Extra["delta_args"] = piece;
  return live_;
}

const std::string& PartialArgsCursor::MembersJson() {
  if (dirty_) {
    // What Json(map_).dump() gives; plain string members are escaped here, in one pass into a buffer of
    // the final size, so a long member costs one copy.
    std::vector<std::string> parts;
    size_t size = 2;
    for (const auto& [k, v] : map_) {
      parts.push_back(Json(k).dump() + ":");
      if (!plain_.contains(k)) parts.back() += v.dump();
      size += parts.back().size() + 1;
      if (plain_.contains(k)) size += v.get_ref<const std::string&>().size() * 2 + 2;
    }
    json_.clear();
    json_.reserve(size);
    json_ += '{';
    size_t i = 0;
    for (const auto& [k, v] : map_) {
      if (i > 0) json_ += ',';
      json_ += parts[i++];
      if (plain_.contains(k)) AppendPlainString(json_, v.get_ref<const std::string&>());
    }
    json_ += '}';
    dirty_ = false;
  }
  return json_;
}

std::optional<definition::JsonMap> parsePartialArguments(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string holder;
  if (text.front() == '"') {
    std::string lit(text);
    if (lit.size() < 2 || lit.back() != '"') lit += '"';
    auto j = Json::parse(lit, nullptr, false);
    if (j.is_discarded() || !j.is_string()) return std::nullopt;
    holder = j.get<std::string>();
    text = holder;
    if (!text.empty() && text.front() == '"') return definition::JsonMap{};
  }
  PartialArgsCursor c;
  return c.Advance(text);
}

ToolCallsUpdate UpdateToolCalls(std::vector<oai::ToolCall>& calls, const std::vector<std::shared_ptr<oai::ToolCall>>& deltas,
                                PartialArgsCursor* cursor, bool wantEvents) {
  ToolCallsUpdate out;
  if (deltas.empty()) return out;
  oai::OJson a = oai::OJson::array();
  for (const auto& d : deltas) a.push_back(d ? oai::OJson(*d) : oai::OJson());
  out.deltaJson = a.dump();
  auto callJson = [](const oai::ToolCall& c, bool withArgs) {
    Json j{{"id", c.ID}, {"type", c.Type.empty() ? "function" : c.Type},
           {"function", {{"name", c.Function.Name}, {"arguments", withArgs ? c.Function.Arguments : ""}}}};
    if (!c.CallID.empty()) j["call_id"] = c.CallID;
    return j;
  };
  // Every delta of the chunk is merged: parallel calls in one chunk stay separate calls.
  for (const auto& d : deltas) {
    if (!d) continue;
    if (!d->Function.Name.empty()) {
      if (!calls.empty() && wantEvents) {
        out.events.push_back(std::make_shared<definition::ToolParseEvent>(
            definition::ToolParseEvent{"end", callJson(calls.back(), true), {}}));
      }
      oai::ToolCall c = *d;
      if (c.ID.empty()) c.ID = ::kemor::util::NewUUID();
      calls.push_back(c);
      if (wantEvents) {
        out.events.push_back(std::make_shared<definition::ToolParseEvent>(definition::ToolParseEvent{"start", callJson(c, true), {}}));
      }
      continue;
    }
    if (calls.empty()) continue;
    oai::ToolCall& last = calls.back();
    last.Function.Arguments += d->Function.Arguments;
    if (!wantEvents) continue;
    Json tc = callJson(last, false);
    if (cursor != nullptr) {
      cursor->Follow(last.ID);
      cursor->Advance(last.Function.Arguments);
      tc["function"]["arguments"] = cursor->MembersJson();
      out.events.push_back(cursor->DeltaEvent(std::move(tc), last.Function.Arguments, d->Function.Arguments));
      continue;
    }
    if (auto m = parsePartialArguments(last.Function.Arguments)) tc["function"]["arguments"] = Json(*m).dump();
    out.events.push_back(std::make_shared<definition::ToolParseEvent>(definition::ToolParseEvent{
        "deltaParsing", std::move(tc), {{"whole_args", last.Function.Arguments}, {"delta_args", d->Function.Arguments}}}));
  }
  return out;
}

std::string updateFunctionCall(oai::ChatMessage& message, const oai::FunctionCall& delta) {
  if (message.FunctionCall) {
    message.FunctionCall->Arguments += delta.Arguments;
    return oai::OJson(*message.FunctionCall).dump();
  }
  return oai::OJson(delta).dump();
}

base::Status parsingResponseData(const base::Context& ctx, oai::ChatCompletionResponse& resp,
                                 const oai::StreamedChatResponsePayload& chunk, const std::string& processorKey,
                                 const StreamingFunc& streamingFunc, std::vector<ToolParseEventPtr>* events,
                                 PartialArgsCursor* cursor) {
  if (events != nullptr) events->clear();
  if (!chunk.ID.empty()) resp.ID = chunk.ID;
  if (chunk.Usage) resp.Usage = *chunk.Usage;
  if (chunk.Choices.empty()) return base::Ok();
  if (resp.Choices.empty()) resp.Choices.push_back(std::make_shared<oai::ChatCompletionChoice>());
  auto& choice = *resp.Choices[0];
  const auto& delta = chunk.Choices[0].Delta;
  choice.Message.Content += delta.Content;
  choice.Message.ReasoningContent += delta.ReasoningContent;
  choice.Message.Signature += delta.Signature;
  choice.FinishReason = chunk.Choices[0].FinishReason;
  bool reasoning = !delta.ReasoningContent.empty() && delta.Content.empty();
  std::string piece = reasoning ? delta.ReasoningContent : delta.Content;
  std::string type = reasoning ? "reasoning" : "content";
  if (delta.FunctionCall) {
    lg::FromContext(ctx).Debug("common agent should not return function call in delta.");
    piece = updateFunctionCall(choice.Message, *delta.FunctionCall);
  }
  if (delta.ReasoningItem) choice.Message.ReasoningItem = std::make_shared<oai::ReasoningItem>(*delta.ReasoningItem);
  if (!delta.ToolCalls.empty()) {
    if (auto st = FlushProcessorChain(ctx, processorKey); !st) {
      lg::FromContext(ctx).Errorf("[ToolCalls] flush processor chain error: {}", st.error().String());
    }
    auto up = UpdateToolCalls(choice.Message.ToolCalls, delta.ToolCalls, cursor, events != nullptr);
    if (events != nullptr) *events = std::move(up.events);
    return base::Ok();
  }
  if (streamingFunc) {
    if (auto st = streamingFunc(ctx, type, piece); !st) {
      return base::Failf("streaming func returned an error: {}", st.error().String());
    }
  }
  return base::Ok();
}

base::Error parseChatErr(bool networkErr, const base::Error& err) {
  if (auto [u, ok] = errs::IsUnifiedError(err); ok) return err;
  std::string text = err.String();
  std::string lower = Lower(text);
  lg::Logger log = lg::Default();
  if (networkErr && !Contains(lower, "context deadline exceeded")) {
    log.Warnf("network error detected: {}", text);
    return errs::AsError(ErrStreamNetwork->WithDetails({text}));
  }
  if (Contains(lower, "timeout")) {
    log.Warnf("model response timeout detected: {}", text);
    if (remoting::sse::IsSseTimeoutErr(err)) return errs::AsError(ErrStreamModelTimeout->WithDetails({"SseTimeoutErr"}));
    if (!networkErr) return errs::AsError(ErrStreamModelTimeout->WithDetails({text}));
    return errs::AsError(ErrStreamModelTimeout->WithDetails({"NetworkError", text}));
  }
  if (Contains(lower, "could not connect to stream")) return errs::AsError(ErrStreamModelInternal->WithDetails({text}));
  return errs::AsError(ErrStreamInternal->WithDetails({text}));
}

errs::ErrorPtr convertErrCode418(const std::string& body) {
  lg::Logger log = lg::Default();
  json outer = Parse(body);
  if (!outer.is_object()) {
    log.Warnf("Failed to parse 418 error response: {}", "invalid JSON");
    return nullptr;
  }
  json inner = Parse(Str(outer, "message"));
  if (!inner.is_object()) {
    log.Warnf("Failed to parse 418 inner response: {}", "invalid JSON");
    return nullptr;
  }
  auto choices = inner.find("choices");
  if (choices == inner.end() || !choices->is_array() || choices->empty()) return nullptr;
  const json& first = (*choices)[0];
  std::string content = first.contains("delta") ? Str(first["delta"], "content") : "";
  if (content.empty()) return nullptr;
  json c = Parse(content);
  if (!c.is_object() || !c.contains("error")) {
    log.Warnf("Failed to parse 418 content response: {}", "invalid JSON");
    return nullptr;
  }
  const json& e = c["error"];
  std::string code = Str(e, "code"), message = Str(e, "message");
  if (code == "array_above_max_length") return errs::New(80409, message);
  if (code == "invalid_function_parameters" || Contains(message, "JSON schema is invalid")) return errs::New(80410, message);
  return nullptr;
}

errs::ErrorPtr convertLlmInvokeError(int64_t status, const std::string& body) {
  if (status == 400) {
    json cm = Parse(body);
    if (Str(cm, "code") == "100400") {
      std::string outer = Str(cm, "message");
      if (Contains(body, "details") && Contains(body, "provider_error")) {
        json msgOnly = Parse(outer);
        json proxy = Parse(Str(msgOnly, "message"));
        if (msgOnly.is_object() && proxy.is_object() && Str(proxy, "code") == "provider_error") {
          std::string detailMsg = Str(Parse(Str(proxy, "details")).value("error", json::object()), "message");
          std::string pm = Str(proxy, "message");
          if (!detailMsg.empty() && !pm.empty()) {
            if (size_t at = outer.find(pm); at != std::string::npos) outer.replace(at, pm.size(), detailMsg);
          }
        }
      }
      return errs::New(100400, outer);
    }
    if (!Contains(body, "\"details\"")) {
      json e = Parse(body);
      json err = e.is_object() ? e.value("error", json::object()) : json::object();
      if (Str(err, "code") == "invalid_parameter_error" && Contains(Str(err, "message"), "The tool call is not supported")) {
        return errs::New(40505, Str(err, "message"));
      }
      return errs::New(400, body);
    }
    json proxy = Parse(body);
    if (!proxy.is_object() || Str(proxy, "code") != "provider_error") return errs::New(400, body);
    std::string details = Str(proxy, "details");
    for (const char* p : {"JSON schema is invalid", "String should match pattern", "Tool names must be unique",
                          "Property keys should match pattern", "Invalid schema for function", "Invalid value at 'tools"}) {
      if (Contains(details, p)) return errs::New(80410, details);
    }
    if (Contains(body, "too long") || Contains(body, "exceed context limit")) return errs::New(80411, body);
    return errs::New(400, body);
  }
  if (status == 401) {
    json cm = Parse(body);
    json inner = Parse(Str(cm, "message"));
    if (cm.is_object() && inner.is_object() && Str(inner, "code") == "100401") return errs::New(100401, Str(inner, "message"));
    return errs::New(401, body);
  }
  if (status == 413) return errs::New(80411, body);
  if (status == 418) {
    if (auto e = convertErrCode418(body)) return e;
  }
  if (status >= 500 && status <= 599) return errs::New(80500, body);
  return errs::New(status, body);
}

void recordInvalidSignatureErr(const std::string& requestId, const remoting::sse::HttpRequest& req, const std::string& data) {
  if (!Contains(data, "Signature invalid")) return;
  auto h = [&](const char* name) { return req.Header(name).value_or(""); };
  std::string payloadLen = "0";
  if (auto auth = req.Header("Authorization")) {
    size_t a = auth->find('.');
    size_t b = a == std::string::npos ? std::string::npos : auth->find('.', a + 1);
    if (b != std::string::npos) payloadLen = std::to_string(b - a - 1);
  }
  const std::string& body = req.body;
  std::string md5 = encrypt::Md5EncodeBytes(body);
  bool utf8 = true;
  for (size_t i = 0; i < body.size();) {
    auto c = static_cast<unsigned char>(body[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > body.size()) {
      utf8 = false;
      break;
    }
    for (size_t k = 1; k < n && utf8; ++k) utf8 = (static_cast<unsigned char>(body[i + k]) & 0xC0) == 0x80;
    if (!utf8) break;
    i += n;
  }
  // The body holds the conversation, code and the passkey: only its digest, length and validity leave.
  lg::Default().Warnf(
      "MD5 signature is invalid. Details:\n  requestId: {}\n  payloadLength: {}\n  key: {}\n  date: {}\n  bodyLength: {}\n"
      "  bodyMd5: {}\n  bodyIsValidUtf8: {}\n  sigPath: {}\n  user: {}",
      requestId, payloadLen, h("Zarn-Key"), h("Zarn-Date"), body.size(), md5, utf8, h("Zarn-SigPath"), h("Zarn-User"));
  core::telemetry::Report("signature_validation_failed", requestId,
                          {{"error_type", "signature_invalid"},
                           {"zarn_user", h("Zarn-User")},
                           {"zarn_key", h("Zarn-Key")},
                           {"zarn_date", h("Zarn-Date")},
                           {"zarn_sig_path", h("Zarn-SigPath")},
                           {"body_hash", md5},
                           {"body_length", std::to_string(body.size())},
                           {"body_hash_when_signing", h("Zarn-BodyHash")},
                           {"body_length_when_signing", h("Zarn-BodyLength")},
                           {"payload_length", payloadLen},
                           {"content_length", std::to_string(body.size())},
                           {"body_is_valid_utf8", utf8 ? "true" : "false"},
                           {"error_message", data}});
}

void LogBizErrorAndReport(const base::Context& ctx, const std::string& requestId, const std::string& rRequestId,
                          const std::optional<base::Error>& err, const definition::JsonMap* content) {
  if (!err) return;
  std::string businessType, code, errCode, userId;
  if (const auto* b = ctx.Value(kKeyBusinessContext); b != nullptr && b->Info) businessType = b->Info->type;
  if (auto [u, ok] = errs::IsUnifiedError(err); ok) {
    code = std::to_string(u->Code);
    errCode = u->Message;
  }
  if (auto user = auth::GetCachedUserInfo()) userId = user->Uid;
  std::vector<std::pair<std::string, std::string>> kv{{"business_type", businessType}, {"code", code},
                                                      {"err_code", errCode},           {"err_msg", err->String()},
                                                      {"r_request_id", rRequestId},    {"request_id", requestId},
                                                      {"user_id", userId}};
  if (content != nullptr) kv.emplace_back("content", Json(*content).dump());
  std::string line = "[BIZ_ERROR]";
  core::telemetry::EventData data;
  for (const auto& [k, v] : kv) {
    line += " " + k + "=" + v;
    data[k] = v;
  }
  lg::FromContext(ctx).Error(line);
  core::telemetry::Report("business_failed", requestId, std::move(data));
}

StreamReadResult ParseStreamingChatResponseWithTimeout(
    const base::Context& ctx, std::shared_ptr<remoting::sse::Client> client, const std::string& requestId, const std::string& sessionId,
    const std::map<std::string, std::string>* extras, const remoting::sse::HttpRequest& req,
    const SseTimeoutHandler& timeoutHandler, const StreamingFunc& streamingFunc, const ToolParsingCallback& toolParsing,
    const NotificationHandler& notificationHandler, base::Duration timeout) {
  lg::Logger log = lg::FromContext(ctx);
  try {
    auto st = std::make_shared<ReadState>();
    st->resp.Choices.push_back(std::make_shared<oai::ChatCompletionChoice>());
    std::optional<std::map<std::string, std::string>> extrasCopy;
    if (extras != nullptr) extrasCopy = *extras;

    auto handle = [ctx, st, requestId, sessionId, extrasCopy, req, streamingFunc, toolParsing, notificationHandler, log](
                       const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&,
                       const remoting::sse::Event& ev, remoting::sse::CloseChan& cc) {
      if (ctx.Done()) {
        log.Debug("[LLM-CALL] Response handler context canceled.");
        cc.TrySend(std::nullopt);
        return;
      }
      if (ev.Event == "error") {
        log.Errorf("common agent chat response error, reason={}", ev.Data);
        core::telemetry::Report("chat-model-call-error", requestId, {{"error", ev.Data}, {"session_id", sessionId}});
        cc.TrySend(errs::AsError(ErrStreamInternal->WithDetails({ev.Data})));
        return;
      }
      if (ev.Event == "finish") {
        if (ev.Data == "forceFinish") log.Warn("force finish sse event.");
        log.Debug("common agent chat sse finish.");
        cc.TrySend(std::nullopt);
        return;
      }
      auto decoded = definition::DecodeChatResponse(ev.Data);
      if (!decoded) {
        log.Errorf("Unmarshal sse msg data error: {}", decoded.error().String());
        return;
      }
      definition::ChatResponse env = std::move(*decoded);
      if (env.statusCodeValue == 200) {
        if (env.body == "[DONE]") return;
        if (!env.body.empty() && env.body[0] == '[' && env.body.substr(0, env.body.find('#')) == "[NOTIFICATIONS]") {
          HandleNotifications(ctx, env.body, requestId, sessionId, extrasCopy ? &*extrasCopy : nullptr, notificationHandler);
          return;
        }
        auto chunk = oai::DecodeStreamChunk(env.body);
        if (!chunk) {
          log.Errorf("failed to decode stream payload: {}", chunk.error().String());
          return;
        }
        std::vector<ToolParseEventPtr> events;
        base::Status merged;
        {
          std::lock_guard lock(st->mu);
          if (st->returned) return;
          merged = parsingResponseData(ctx, st->resp, *chunk, requestId, streamingFunc, toolParsing ? &events : nullptr, &st->cursor);
        }
        if (!merged) log.Errorf("common agent chat parsing response data error: {}", merged.error().String());
        if (toolParsing) {
          for (const auto& e : events) toolParsing(ctx, *e);
        }
        return;
      }
      if (auto q = QueueStatusFromBody(env.body); q && q->isQueued) {
        log.Infof("common agent chat, model queuing, status: {}", env.body);
        cc.TrySend(errs::AsError(errs::New(10605, env.body)));
        return;
      }
      cc.TrySend(errs::AsError(convertLlmInvokeError(env.statusCodeValue, env.body)));
      core::stable::GoSafe(ctx, [requestId, req, data = ev.Data] { recordInvalidSignatureErr(requestId, req, data); },
                           core::stable::SceneChatAsk);
      log.Debugf("common agent chat answer finished error, statusCode: {}, message: {}", env.statusCodeValue, env.body);
    };

    // A crash while handling an event ends the stream with an error, never with an empty success.
    auto handler = [handle, log](const remoting::sse::HttpRequest& rq, const remoting::sse::HttpResponse& rs,
                                 const remoting::sse::Event& ev, remoting::sse::CloseChan& cc) {
      try {
        handle(rq, rs, ev, cc);
      } catch (const std::exception& e) {
        log.Errorf("recover from crash. unmarshalErr: {}, stack: {}", e.what(), "");
        cc.TrySend(errs::AsError(ErrStreamInternal->WithDetails({e.what()})));
      } catch (...) {
        log.Errorf("recover from crash. unmarshalErr: {}, stack: {}", "unknown", "");
        cc.TrySend(errs::AsError(ErrStreamInternal->WithDetails({"unknown crash"})));
      }
    };
    remoting::sse::CloseChan close(1);
    base::Chan<std::optional<base::Error>> done(1);
    auto timeoutFn = [timeoutHandler](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&) {
      if (timeoutHandler) timeoutHandler();
    };
    core::stable::GoSafe(ctx, [client, ctx, timeout, req, handler, timeoutFn, close, done, log]() mutable {
      std::optional<base::Error> result;
      try {
        auto s = client->SubscribeWithContext(ctx, timeout, req, handler, timeoutFn, close);
        if (!s) result = s.error();
      } catch (const std::exception& e) {
        // A crash in the reader fails the turn; it never passes for an empty success.
        log.Errorf("recover from crash. unmarshalErr: {}, stack: {}", e.what(), "");
        result = errs::AsError(ErrStreamInternal->WithDetails({e.what()}));
      }
      done.TrySend(std::move(result));
    }, core::stable::SceneAgentChat);

    auto got = done.Recv(ctx);
    if (!got) {
      log.Debugf("common agent chat canceled: {}", ctx.Err() ? ctx.Err()->String() : "canceled");
      close.TrySend(std::nullopt);
      std::lock_guard lock(st->mu);
      st->returned = true;
      return {std::make_shared<oai::ChatCompletionResponse>(st->resp), std::nullopt};
    }
    std::lock_guard lock(st->mu);
    st->returned = true;
    auto resp = std::make_shared<oai::ChatCompletionResponse>(std::move(st->resp));
    if (!*got) {
      log.Debug("common agent chat finished.");
      return {resp, std::nullopt};
    }
    const base::Error& raw = **got;
    log.Errorf("common agent request to remote error. err: {}", raw.String());
    bool unified = errs::IsUnifiedError(raw).second;
    bool network = !unified && !remoting::sse::IsSseTimeoutErr(raw) && !Contains(raw.String(), "could not connect to stream");
    base::Error mapped = parseChatErr(network, raw);
    auto [u, ok] = errs::IsUnifiedError(mapped);
    if (ok && u->Code == 80408 && !u->Details.empty() && u->Details[0] == "SseTimeoutErr") {
      const auto& calls = resp->Choices[0]->Message.ToolCalls;
      if (!calls.empty() && calls[0].Function.Name == "create_file" && Contains(calls[0].Function.Arguments, "\"file_path\":")) {
        resp->Choices[0]->FinishReason = "length";
        return {resp, mapped};
      }
    }
    return {nullptr, mapped};
  } catch (const std::exception& e) {
    log.Errorf("recover from crash. unmarshalErr: {}, stack: {}", e.what(), "");
    return {nullptr, errs::AsError(ErrStreamInternal->WithDetails({e.what()}))};
  }
}

}  // namespace kemor::chat::agents::support
