#pragma once
// Repairs text that was meant to be one JSON value (model tool-call arguments and the like):
// targeted fixes for the file-editing fields, then a general repair of missing quotes, brackets,
// commas and colons, other quote styles, comments, trailing commas, Python keywords, concatenated
// strings, call wrappers and newline-delimited values. Runs in time linear in the input; nesting
// deeper than kMaxDepth fails with the unexpected-character error.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::util::jsonrepair {

inline constexpr int kMaxDepth = 512;

extern const base::Error ErrUnexpectedEnd;        // "unexpected end of json string"
extern const base::Error ErrUnexpectedCharacter;  // "unexpected character"

// Payload of a repair error: which of the two errors, and where (in code points).
struct RepairError {
  base::Error kind;
  size_t position = 0;
};

// True when err is the unexpected-end (or unexpected-character) error of JSONRepair.
bool IsUnexpectedEnd(const base::Error& err);
bool IsUnexpectedCharacter(const base::Error& err);

base::Result<std::string> JSONRepair(std::string_view text);

// The general repair alone (no edit-field fixes).
base::Result<std::string> RepairGeneral(std::string_view text);
// The edit-field fixes alone: the fixed text when one decoded as an object, else the text to hand
// to the general repair.
std::string FixEditFields(std::string_view text, bool* decoded = nullptr);

}  // namespace kemor::util::jsonrepair
