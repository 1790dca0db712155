#pragma once
// The build flavour's message table: command name, help texts and banner lines with "{}" placeholders.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace kemor::global::product {

class BrandingHandler {
 public:
  virtual ~BrandingHandler() = default;
  // The message for `key` with its placeholders filled in order from `args` (already text); empty for an
  // unknown key. Surplus arguments are ignored; surplus placeholders stay "{}".
  virtual std::string GetMessageText(std::string_view key, const std::vector<std::string>& args) const = 0;

  template <class... A>
  std::string GetMessage(std::string_view key, const A&... args) const {
    return GetMessageText(key, std::vector<std::string>{ArgText(args)...});
  }

 private:
  template <class T>
  static std::string ArgText(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
      return fmt::format("{}", static_cast<double>(v));
    } else {
      return fmt::format("{}", v);
    }
  }
};

// The handler of the default message table.
const BrandingHandler& GetBranding();

}  // namespace kemor::global::product
