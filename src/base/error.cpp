#include "base/error.h"

namespace kemor::base {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->text = message;
  node_->message = std::move(message);
}

Error Error::Wrap(std::string_view what) const {
  Error e{std::string(what)};
  e.node_->text = fmt::format("{}: {}", what, node_->text);
  e.node_->cause = std::make_shared<const Error>(*this);
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");
const Error ErrClosed = Error::Sentinel("channel closed");
const Error ErrTimeout = Error::Sentinel("timeout");

}  // namespace kemor::base
