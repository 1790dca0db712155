#pragma once
// Reading values held by reference.

#include <memory>
#include <optional>

namespace kemor::acp_sdk::util::ptr {

// The referenced value, or def when the reference is absent.
template <class T>
T Deref(const std::optional<T>& p, T def) {
  return p ? *p : def;
}
template <class T>
T Deref(const std::shared_ptr<T>& p, T def) {
  return p ? *p : def;
}
template <class T>
T Deref(const T* p, T def) {
  return p ? *p : def;
}

}  // namespace kemor::acp_sdk::util::ptr
