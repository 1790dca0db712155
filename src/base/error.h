#pragma once
// Error values: a message, an optional wrapped cause, an optional typed payload and an identity
// for sentinel comparison. Cheap to copy (shared, immutable).

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace kemor::base {

class Error {
 public:
  // An error with just a message.
  explicit Error(std::string message);
  Error(const char* message) : Error(std::string(message)) {}

  // A sentinel: compare with Is(). Define as `inline const Error ErrX = Error::Sentinel("x");`.
  static Error Sentinel(std::string message) { return Error(std::move(message)); }

  // An error carrying a typed value (the unified error, a timeout type, ...); found again with As<T>().
  template <class T>
  static Error WithPayload(T payload, std::string message) {
    Error e(std::move(message));
    e.node_->payload = std::make_shared<const T>(std::move(payload));
    e.node_->payload_type = std::type_index(typeid(T));
    return e;
  }

  // "what: cause", keeping this error as the cause for Is/As.
  Error Wrap(std::string_view what) const;
  // Same, with a typed value on the new level (found with As<T>()).
  template <class T>
  Error Wrap(std::string_view what, T payload) const {
    Error e = Wrap(what);
    e.node_->payload = std::make_shared<const T>(std::move(payload));
    e.node_->payload_type = std::type_index(typeid(T));
    return e;
  }

  // Full text, as printed: each wrapping level, then the cause.
  const std::string& String() const { return node_->text; }
  const char* what() const noexcept { return node_->text.c_str(); }
  // The message of this level alone (without the cause).
  const std::string& Message() const { return node_->message; }
  // The wrapped cause, or null.
  const Error* Cause() const { return node_->cause.get(); }

  // True when this error, or any cause in its chain, is `target` (same identity).
  bool Is(const Error& target) const;

  // The first payload of type T in the chain, or null.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause ? n->cause->node_.get() : nullptr) {
      if (n->payload && n->payload_type == std::type_index(typeid(T))) {
        return static_cast<const T*>(n->payload.get());
      }
    }
    return nullptr;
  }

  // Same identity (not same text).
  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = std::type_index(typeid(void));
  };
  std::shared_ptr<Node> node_;
};

// An error from a format text: Errorf("bad value {}", v).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrap(cause, "failed to open db") -> "failed to open db: <cause>".
inline Error Wrap(const Error& cause, std::string_view what) { return cause.Wrap(what); }

template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return cause.Wrap(fmt::format(f, std::forward<Args>(args)...));
}

// Common sentinels.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"
extern const Error ErrClosed;            // "channel closed"
extern const Error ErrTimeout;           // "timeout"

}  // namespace kemor::base

template <>
struct fmt::formatter<kemor::base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kemor::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.String(), ctx);
  }
};
