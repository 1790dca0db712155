#include "agent-graph/memory/condenser/condenser.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "agent-graph/tokenizer/tokenizer.h"
#include "common/logging/logging.h"

namespace kemor::agent_graph::memory::condenser {
namespace {

constexpr int kMaxCondensePasses = 5;
constexpr const char* kCondenseFailed = "failed to condense messages within token limit after attempts";

const std::string& RoleOf(const MessagePtr& m) {
  static const std::string kNoRole;
  return m ? m->Role : kNoRole;
}

bool IsUserOrAssistant(const MessagePtr& m) {
  const std::string& role = RoleOf(m);
  return role == "user" || role == "assistant";
}

// Keeps the last `keep` bytes of s, less the bytes of a character cut in two at the front.
void KeepTail(std::string& s, int64_t keep) {
  if (keep <= 0) {
    s.clear();
    return;
  }
  if (static_cast<uint64_t>(keep) >= s.size()) return;
  size_t from = s.size() - static_cast<size_t>(keep);
  while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
  s.erase(0, from);
}

}  // namespace

base::Result<std::string> SerializeMessages(const std::vector<MessagePtr>& messages) {
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MessagePtr& m : messages) {
      if (m) list.push_back(*m);
      else list.push_back(nullptr);
    }
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()).Wrap("error marshaling messages"));
  }
}

CondenseResult NoOpCondenser::Condense(const std::vector<MessagePtr>& messages) { return {messages, {}, base::Ok()}; }

TokenLimitedCondenser::TokenLimitedCondenser(int64_t maxAllowedSize, std::string model, TokenCountFunc count)
    : base_(std::make_shared<BaseCondenser>()),
      maxAllowedSize_(maxAllowedSize),
      model_(std::move(model)),
      count_(count ? std::move(count) : TokenCountFunc(&tokenizer::CalDravoTokenCount)) {}

CondenseResult TokenLimitedCondenser::Condense(const std::vector<MessagePtr>& messages) {
  const int64_t limit = maxAllowedSize_;
  if (messages.empty()) return {{}, {}, base::Fail("empty messages")};
  auto text = SerializeMessages(messages);
  if (!text) return {{}, {}, base::Fail(text.error().Wrap("error serializing messages"))};
  // Plainly small lists (under two bytes of JSON per allowed token) are not counted.
  if (static_cast<int64_t>(text->size()) < 2 * limit) return {messages, {}, base::Ok()};

  if (const MessagePtr& last = messages.back(); RoleOf(last) == "tool" && static_cast<int64_t>(last->Content.size()) > limit) {
    KeepTail(last->Content, limit / 10 * 3);
  }
  // Counted on the text made before the cut.
  int64_t tokens = count_(*text);

  std::vector<MessagePtr> list = messages;
  if (list.size() == 2 && tokens > limit) {
    common::logging::Errorf(
        "system + one message already exceeds token limit, cannot condense further. tokenCount={}, maxAllowedSize={}",
        tokens, limit);
    return {list, {}, base::Fail(kCondenseFailed)};
  }

  std::vector<MessagePtr> removed;
  for (int pass = 0; pass < kMaxCondensePasses && tokens > limit && list.size() > 1; ++pass) {
    size_t r = std::max<size_t>(1, (list.size() + 1) / 2);
    // The kept tail must not begin with a tool or system message.
    if (r < list.size() && !IsUserOrAssistant(list[r])) ++r;
    removed.insert(removed.end(), list.begin() + 1, list.begin() + static_cast<std::ptrdiff_t>(r));
    std::vector<MessagePtr> next;
    next.reserve(list.size() - r + 1);
    next.push_back(list.front());
    next.insert(next.end(), list.begin() + static_cast<std::ptrdiff_t>(r), list.end());
    list = std::move(next);
    text = SerializeMessages(list);
    if (!text) return {{}, {}, base::Fail(text.error().Wrap("error re-serializing messages"))};
    tokens = count_(*text);
  }
  if (tokens <= limit) return {std::move(list), std::move(removed), base::Ok()};

  common::logging::Errorf("{}", kCondenseFailed);
  // Fallback: the first message, the last user message and a short tail before the tail's first user
  // message.
  const size_t n = list.size();
  std::vector<MessagePtr> kept{list.front()};
  for (size_t i = n - 1; i >= 1; --i) {
    if (RoleOf(list[i]) == "user") {
      kept.push_back(list[i]);
      break;
    }
  }
  if (n >= 2) {
    // Position 0 is already kept: the tail starts at 1 at the earliest.
    size_t b = std::max<size_t>(1, n <= 10 ? n - 2 : n - 10);
    if (!IsUserOrAssistant(list[b])) ++b;
    for (size_t i = b; i < n; ++i) {
      if (RoleOf(list[i]) == "user") {
        b = i;
        break;
      }
      kept.push_back(list[i]);
    }
    // Dropped: the messages before the tail that are not kept.
    for (size_t i = 1; i < b && i < n; ++i) {
      if (std::find(kept.begin(), kept.end(), list[i]) == kept.end()) removed.push_back(list[i]);
    }
  }
  return {std::move(kept), std::move(removed), base::Fail(kCondenseFailed)};
}

std::shared_ptr<NoOpCondenser> NewNoOpCondenser() { return std::make_shared<NoOpCondenser>(); }

std::shared_ptr<TokenLimitedCondenser> NewTokenLimitedCondenser(int64_t maxAllowedSize, std::string model) {
  return std::make_shared<TokenLimitedCondenser>(maxAllowedSize, std::move(model));
}

}  // namespace kemor::agent_graph::memory::condenser
