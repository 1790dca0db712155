#pragma once
// Character diffs in the diff-match-patch manner: Myers' bisection over Unicode code points, with the
// common prefix and suffix, the single-edit and half-match short cuts, a time-out after which the rest
// is one deletion and one insertion, and the merge clean-up that joins neighbouring edits.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::util::dmp {

enum class Op { Delete = -1, Equal = 0, Insert = 1 };

// One run of code points.
struct Diff {
  Op op = Op::Equal;
  std::u32string text;
  bool operator==(const Diff&) const = default;
};

// The same run as UTF-8.
struct TextDiff {
  Op op = Op::Equal;
  std::string text;
  bool operator==(const TextDiff&) const = default;
};

struct Options {
  // Past this the diff stops refining (0 or less: no limit, and no half-match short cut).
  std::chrono::milliseconds timeout{1000};
  // Cost of an empty edit, in characters, for the efficiency clean-up.
  int editCost = 4;
};

// The diff that turns a into b, merged (no two neighbouring runs of one kind).
std::vector<Diff> DiffMain(std::u32string_view a, std::u32string_view b, const Options& options = {});
// The same over UTF-8 texts (invalid bytes become U+FFFD).
std::vector<TextDiff> DiffMainText(std::string_view a, std::string_view b, const Options& options = {});

// Joins neighbouring runs of one kind, factors common text out of edit pairs and shifts single edits
// between equal runs where that removes an equal run.
void DiffCleanupMerge(std::vector<Diff>& diffs);

// The source text (equal and deleted runs) and the target text (equal and inserted runs).
std::u32string DiffText1(const std::vector<Diff>& diffs);
std::u32string DiffText2(const std::vector<Diff>& diffs);

}  // namespace kemor::util::dmp
