#include "chat/chains/chat_service.h"

#include <map>
#include <mutex>

#include "common/logging/logging.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"

namespace kemor::chat::chains {

using definition::Json;
namespace db = storage::database;

namespace {

// temporary: the chain pipeline is not built yet; an ask fails at once.
class StandinChatService : public ChatService {
 public:
  std::pair<definition::AskResult, base::Status> Ask(std::shared_ptr<agents::support::ChatContext>,
                                                     const definition::AskParams& ask) override {
    definition::AskResult r;
    r.requestId = ask.requestId;
    r.ErrorMsg = "chat pipeline is not available";
    return {r, base::Fail(r.ErrorMsg)};
  }
  bool StopPolling(const definition::ChatStopParam& p) override { return ClosePolling(p.requestId); }
};

std::mutex mu;
std::shared_ptr<ChatService>& Instance() {
  static auto* s = new std::shared_ptr<ChatService>();
  return *s;
}
std::map<std::string, base::Chan<bool>>& Polling() {
  static auto* m = new std::map<std::string, base::Chan<bool>>();
  return *m;
}
std::vector<ModelConfig>& Models() {
  static auto* m = new std::vector<ModelConfig>();
  return *m;
}

bool IsImageItem(const Json& item) {
  if (!item.is_object()) return false;
  auto type = item.find("type");
  auto url = item.find("imgUrl");
  return type != item.end() && type->is_string() && *type == "image" && url != item.end() && url->is_string() &&
         !url->get<std::string>().empty();
}

bool ContextHasImage(const Json& context) {
  if (!context.is_array()) return false;
  for (const auto& item : context) {
    if (IsImageItem(item)) return true;
  }
  return false;
}

// A stored record carries images in its chat context's imageUrls or in its extra's context items.
bool RecordHasImage(const db::ChatRecord& r) {
  auto parse = [](const std::string& text) {
    if (text.empty()) return Json();
    return Json::parse(text, nullptr, false);
  };
  Json ctx = parse(r.chatContext);
  if (ctx.is_object()) {
    auto urls = ctx.find("imageUrls");
    if (urls != ctx.end() && urls->is_array() && !urls->empty()) return true;
  }
  Json extra = parse(r.extra);
  if (extra.is_object()) {
    auto c = extra.find("context");
    if (c != extra.end() && ContextHasImage(*c)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<ChatService> InitializeChatService() { return std::make_shared<StandinChatService>(); }

std::shared_ptr<ChatService> GetChatService() {
  std::lock_guard lk(mu);
  if (!Instance()) Instance() = InitializeChatService();
  return Instance();
}

void SetChatService(std::shared_ptr<ChatService> s) {
  std::lock_guard lk(mu);
  Instance() = std::move(s);
}

base::Chan<bool> RegisterPolling(const std::string& requestId) {
  base::Chan<bool> ch(1);
  std::lock_guard lk(mu);
  Polling().insert_or_assign(requestId, ch);
  return ch;
}

bool ClosePolling(const std::string& requestId) {
  std::optional<base::Chan<bool>> ch;
  {
    std::lock_guard lk(mu);
    auto it = Polling().find(requestId);
    if (it == Polling().end()) return false;
    ch = it->second;
    Polling().erase(it);
  }
  ch->Close();
  return true;
}

void SetModelListCache(std::vector<ModelConfig> models) {
  std::lock_guard lk(mu);
  Models() = std::move(models);
}

std::optional<ModelConfig> PrepareModelConfig(const definition::AskParams& ask) {
  if (ask.customModel) {
    return ModelConfig{"custom_model", ask.customModel->is_vl, ask.customModel->max_input_tokens};
  }
  auto it = ask.extra.find("modelConfig");
  if (it == ask.extra.end() || !it->second.is_object()) return std::nullopt;
  auto key = it->second.find("key");
  if (key == it->second.end() || !key->is_string() || key->get<std::string>().empty()) return std::nullopt;
  std::lock_guard lk(mu);
  for (const auto& m : Models()) {
    if (m.Key == key->get<std::string>()) return m;
  }
  return std::nullopt;
}

bool HasImage(const std::string& sessionId, const definition::AskParams& ask) {
  if (auto it = ask.extra.find("context"); it != ask.extra.end() && ContextHasImage(it->second)) return true;
  if (sessionId.empty()) return false;
  auto records = db::ChatRecordTemplate();
  if (!records) return false;
  auto rows = records->GetSessionChats(sessionId, db::PageInfoAll);
  if (!rows) return false;
  for (const auto& r : *rows) {
    if (RecordHasImage(r)) return true;
  }
  return false;
}

}  // namespace kemor::chat::chains
