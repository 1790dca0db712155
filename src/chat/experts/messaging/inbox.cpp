#include "chat/experts/messaging/inbox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/experts/file_lock.h"
#include "common/logging/logging.h"
#include "core/transport/comm_server.h"
#include "util/atomic_file.h"

namespace kemor::chat::experts::messaging {

namespace {

namespace fs = std::filesystem;
using InboxJson = nlohmann::ordered_json;

// The inbox's messages; none when the file does not exist.
base::Result<std::vector<InboxMessage>> ReadInbox(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!fs::exists(path)) return std::vector<InboxMessage>{};
    return base::Failf("failed to read inbox: {}", std::strerror(errno));
  }
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return base::Fail("failed to read inbox: read error");
  try {
    auto j = InboxJson::parse(buf.str());
    return j.get<std::vector<InboxMessage>>();
  } catch (const std::exception& e) {
    return base::Failf("failed to unmarshal inbox: {}", e.what());
  }
}

base::Status WriteInbox(const std::string& path, const std::vector<InboxMessage>& messages) {
  std::string text;
  try {
    text = InboxJson(messages).dump(2);
  } catch (const std::exception& e) {
    return base::Failf("failed to marshal inbox: {}", e.what());
  }
  return ::kemor::util::WriteFileAtomic(path, text, 0600);
}

}  // namespace

std::string InboxStore::InboxPath(const std::string& name) const {
  return (fs::path(teamDir_) / "inboxes" / (name + ".json")).string();
}

base::Result<std::vector<InboxMessage>> InboxStore::ConsumeUnread(const std::string& name) {
  if (!IsPlainTeamSessionId(name)) return base::Failf("invalid inbox name: {}", name);
  const std::string path = InboxPath(name);
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  auto all = ReadInbox(path);
  if (!all) return base::Fail(all.error());
  std::vector<InboxMessage> unread;
  for (auto& m : *all) {
    if (m.Read) continue;
    unread.push_back(m);
    m.Read = true;
  }
  if (!unread.empty()) {
    if (auto s = WriteInbox(path, *all); !s) return base::Fail(s.error());
  }
  return unread;
}

base::Result<bool> InboxStore::HasUnread(const std::string& name) {
  if (!IsPlainTeamSessionId(name)) return base::Failf("invalid inbox name: {}", name);
  const std::string path = InboxPath(name);
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  auto all = ReadInbox(path);
  if (!all) return base::Fail(all.error());
  for (const auto& m : *all) {
    if (!m.Read) return true;
  }
  return false;
}

base::Status InboxStore::Append(const std::string& name, const InboxMessage& message) {
  if (!IsPlainTeamSessionId(name)) return base::Failf("invalid inbox name: {}", name);
  const std::string path = InboxPath(name);
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  auto all = ReadInbox(path);
  if (!all) return base::Fail(all.error());
  all->push_back(message);
  return WriteInbox(path, *all);
}

base::Result<bool> InboxStore::DeleteMessage(const std::string& name, const std::string& messageId) {
  if (!IsPlainTeamSessionId(name)) return base::Failf("invalid inbox name: {}", name);
  const std::string path = InboxPath(name);
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  auto all = ReadInbox(path);
  if (!all) return base::Fail(all.error());
  auto it = std::find_if(all->begin(), all->end(), [&](const InboxMessage& m) { return m.MessageId == messageId; });
  if (it == all->end()) return false;
  all->erase(it);
  if (auto s = WriteInbox(path, *all); !s) return base::Fail(s.error());
  return true;
}

const base::ContextKey<std::shared_ptr<InboxManager>> CtxKeyExpertsInboxManager{"key_experts_inbox_manager"};

std::shared_ptr<InboxManager> NewInboxManager(const TeamStorage& storage) {
  return std::make_shared<InboxManager>(InboxManager{storage, std::make_shared<InboxStore>(storage.SessionPath())});
}

std::string BuildContextFromMessages(const InboxMessage& m) {
  return fmt::format("## Receive Message From {}\n- **Title**: {}\n- **Timestamp**: {}\n\n{}", m.From, m.Summary,
                     m.Timestamp, m.Text);
}

int64_t UnixSecondsOf(const std::string& text) {
  std::tm tm{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return 0;
  int64_t secs = static_cast<int64_t>(::timegm(&tm));
  if (*rest == '.') {
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  if (*rest == '+' || *rest == '-') {
    int h = 0, m = 0;
    if (std::sscanf(rest + 1, "%2d:%2d", &h, &m) == 2) secs -= (*rest == '+' ? 1 : -1) * (h * 3600 + m * 60);
  }
  return secs;
}

void NotifyUserMessagesConsumed(const base::Context& ctx, const std::string& sessionId,
                                const std::vector<InboxMessage>& messages) {
  InboxJson list = InboxJson::array();
  for (const auto& m : messages) {
    if (m.From != "user") continue;
    list.push_back({{"messageId", m.MessageId}, {"timestamp", UnixSecondsOf(m.Timestamp)}, {"summary", m.Summary}});
  }
  if (list.empty()) return;
  const size_t count = list.size();
  InboxJson params{{"sessionId", sessionId}, {"messages", std::move(list)}};
  auto log = ::kemor::common::logging::FromContext(ctx);
  if (auto s = core::transport::SendNotification(ctx, "experts/userMessagesConsumed", params.dump()); !s) {
    log.Warnf("[experts] failed to notify IDE about consumed user messages: {}", s.error());
    return;
  }
  log.Infof("[experts] notified IDE: {} user messages consumed for session {}", count, sessionId);
}

}  // namespace kemor::chat::experts::messaging
