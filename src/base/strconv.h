#pragma once
// Number and truth-value parsing with the rules of Go's strconv: the whole text must parse, no spaces.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kemor::base {

// Decimal with an optional sign; none on overflow.
std::optional<int64_t> ParseInt64(std::string_view s);
// Decimal or hexadecimal (with a binary exponent) notation, "inf", "infinity" and "nan" in any case;
// none on overflow, the nearest value on underflow.
std::optional<double> ParseFloat64(std::string_view s);
// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace kemor::base
