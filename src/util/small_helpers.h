#pragma once
// Type names, time-seeded random numbers and texts, and the branch names of background tasks.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace kemor::util {

// Image file extensions that may be sent to a model.
inline const std::set<std::string, std::less<>> ModalSupportImageTypes = {"jpg", "jpeg", "png", "webp"};

namespace detail {
// The type's name without namespaces ("Foo" for ns::Foo, "int" for int).
std::string ShortTypeName(const std::type_info& t);
template <class T> struct Pointee { using type = T; };
template <class T> struct Pointee<T*> { using type = T; };
template <class T> struct Pointee<std::shared_ptr<T>> { using type = T; };
template <class T, class D> struct Pointee<std::unique_ptr<T, D>> { using type = T; };
}  // namespace detail

// The name of the value's type; for a pointer, of the type it points to; "" for no value.
template <class T>
std::string GetTypeName(const T&) {
  using V = std::remove_cv_t<typename detail::Pointee<std::remove_cvref_t<T>>::type>;
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return "";
  } else {
    return detail::ShortTypeName(typeid(V));
  }
}

// An integer from 0 to bound-1 from the process-wide generator, reseeded with the time; 0 when the
// bound is not positive.
int64_t NextRandNumber(int64_t bound);

// `length` characters of 0-9, a-z, A-Z from a time-seeded generator. Not for secrets.
std::string RandomString(int length);

// "kemor/<cleaned summary>-<6 random characters>", at most 100 bytes.
std::string SanitizeBranchName(std::string_view raw);

}  // namespace kemor::util
