#include "util/diff_match_patch.h"

#include <algorithm>
#include <optional>

#include "util/text_helpers.h"

namespace kemor::util::dmp {

namespace {

using Clock = std::chrono::steady_clock;
using Diffs = std::vector<Diff>;
using Text = std::u32string;
using View = std::u32string_view;

size_t CommonPrefix(View a, View b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

size_t CommonSuffix(View a, View b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

struct HalfMatch {
  Text a1, a2, b1, b2, common;
};

// Whether a substring of shorter at least half the longer's length sits around longer[i...].
std::optional<HalfMatch> HalfMatchAt(View longer, View shorter, size_t i) {
  const View seed = longer.substr(i, longer.size() / 4);
  Text bestCommon;
  HalfMatch best;
  size_t j = shorter.find(seed);
  while (j != View::npos) {
    const size_t prefix = CommonPrefix(longer.substr(i), shorter.substr(j));
    const size_t suffix = CommonSuffix(longer.substr(0, i), shorter.substr(0, j));
    if (bestCommon.size() < suffix + prefix) {
      bestCommon = Text(shorter.substr(j - suffix, suffix)) + Text(shorter.substr(j, prefix));
      best.a1 = Text(longer.substr(0, i - suffix));
      best.a2 = Text(longer.substr(i + prefix));
      best.b1 = Text(shorter.substr(0, j - suffix));
      best.b2 = Text(shorter.substr(j + prefix));
    }
    j = shorter.find(seed, j + 1);
  }
  if (bestCommon.size() * 2 < longer.size()) return std::nullopt;
  best.common = std::move(bestCommon);
  return best;
}

// A common middle of at least half the longer text, in a's and b's order; none when there is none or
// there is no time limit (then the optimal diff is wanted).
std::optional<HalfMatch> FindHalfMatch(View a, View b, const Options& options) {
  if (options.timeout.count() <= 0) return std::nullopt;
  const bool aLonger = a.size() > b.size();
  const View longer = aLonger ? a : b;
  const View shorter = aLonger ? b : a;
  if (longer.size() < 4 || shorter.size() * 2 < longer.size()) return std::nullopt;
  auto hm1 = HalfMatchAt(longer, shorter, (longer.size() + 3) / 4);
  auto hm2 = HalfMatchAt(longer, shorter, (longer.size() + 1) / 2);
  std::optional<HalfMatch> hm;
  if (!hm1 && !hm2) return std::nullopt;
  if (!hm2) {
    hm = std::move(hm1);
  } else if (!hm1) {
    hm = std::move(hm2);
  } else {
    hm = hm1->common.size() > hm2->common.size() ? std::move(hm1) : std::move(hm2);
  }
  if (aLonger) return hm;
  HalfMatch swapped{std::move(hm->b1), std::move(hm->b2), std::move(hm->a1), std::move(hm->a2), std::move(hm->common)};
  return swapped;
}

Diffs Main(View a, View b, const Options& options, Clock::time_point deadline);

Diffs BisectSplit(View a, View b, size_t x, size_t y, const Options& options, Clock::time_point deadline) {
  Diffs diffs = Main(a.substr(0, x), b.substr(0, y), options, deadline);
  Diffs rest = Main(a.substr(x), b.substr(y), options, deadline);
  diffs.insert(diffs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return diffs;
}

// Myers' middle snake, searched from both ends; past the deadline, or when nothing is common, the whole
// of a is deleted and the whole of b inserted.
Diffs Bisect(View a, View b, const Options& options, Clock::time_point deadline) {
  const auto n1 = static_cast<long>(a.size());
  const auto n2 = static_cast<long>(b.size());
  const long maxD = (n1 + n2 + 1) / 2;
  const long vOffset = maxD;
  const long vLength = 2 * maxD;
  std::vector<long> v1(static_cast<size_t>(vLength), -1), v2(static_cast<size_t>(vLength), -1);
  v1[static_cast<size_t>(vOffset + 1)] = 0;
  v2[static_cast<size_t>(vOffset + 1)] = 0;
  const long delta = n1 - n2;
  const bool front = delta % 2 != 0;
  long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  const bool limited = options.timeout.count() > 0;
  for (long d = 0; d < maxD; ++d) {
    if (limited && Clock::now() > deadline) break;
    for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      const long k1Offset = vOffset + k1;
      long x1;
      if (k1 == -d || (k1 != d && v1[static_cast<size_t>(k1Offset - 1)] < v1[static_cast<size_t>(k1Offset + 1)])) {
        x1 = v1[static_cast<size_t>(k1Offset + 1)];
      } else {
        x1 = v1[static_cast<size_t>(k1Offset - 1)] + 1;
      }
      long y1 = x1 - k1;
      while (x1 < n1 && y1 < n2 && a[static_cast<size_t>(x1)] == b[static_cast<size_t>(y1)]) {
        ++x1;
        ++y1;
      }
      v1[static_cast<size_t>(k1Offset)] = x1;
      if (x1 > n1) {
        k1end += 2;
      } else if (y1 > n2) {
        k1start += 2;
      } else if (front) {
        const long k2Offset = vOffset + delta - k1;
        if (k2Offset >= 0 && k2Offset < vLength && v2[static_cast<size_t>(k2Offset)] != -1) {
          const long x2 = n1 - v2[static_cast<size_t>(k2Offset)];
          if (x1 >= x2) return BisectSplit(a, b, static_cast<size_t>(x1), static_cast<size_t>(y1), options, deadline);
        }
      }
    }
    for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      const long k2Offset = vOffset + k2;
      long x2;
      if (k2 == -d || (k2 != d && v2[static_cast<size_t>(k2Offset - 1)] < v2[static_cast<size_t>(k2Offset + 1)])) {
        x2 = v2[static_cast<size_t>(k2Offset + 1)];
      } else {
        x2 = v2[static_cast<size_t>(k2Offset - 1)] + 1;
      }
      long y2 = x2 - k2;
      while (x2 < n1 && y2 < n2 &&
             a[static_cast<size_t>(n1 - x2 - 1)] == b[static_cast<size_t>(n2 - y2 - 1)]) {
        ++x2;
        ++y2;
      }
      v2[static_cast<size_t>(k2Offset)] = x2;
      if (x2 > n1) {
        k2end += 2;
      } else if (y2 > n2) {
        k2start += 2;
      } else if (!front) {
        const long k1Offset = vOffset + delta - k2;
        if (k1Offset >= 0 && k1Offset < vLength && v1[static_cast<size_t>(k1Offset)] != -1) {
          const long x1 = v1[static_cast<size_t>(k1Offset)];
          const long y1 = vOffset + x1 - k1Offset;
          if (x1 >= n1 - x2) return BisectSplit(a, b, static_cast<size_t>(x1), static_cast<size_t>(y1), options, deadline);
        }
      }
    }
  }
  return {Diff{Op::Delete, Text(a)}, Diff{Op::Insert, Text(b)}};
}

// The diff of two texts that share no prefix or suffix.
Diffs Compute(View a, View b, const Options& options, Clock::time_point deadline) {
  if (a.empty()) return {Diff{Op::Insert, Text(b)}};
  if (b.empty()) return {Diff{Op::Delete, Text(a)}};
  const bool aLonger = a.size() > b.size();
  const View longer = aLonger ? a : b;
  const View shorter = aLonger ? b : a;
  if (size_t i = longer.find(shorter); i != View::npos) {
    // The shorter text sits inside the longer one.
    const Op op = aLonger ? Op::Delete : Op::Insert;
    return {Diff{op, Text(longer.substr(0, i))}, Diff{Op::Equal, Text(shorter)},
            Diff{op, Text(longer.substr(i + shorter.size()))}};
  }
  if (shorter.size() == 1) return {Diff{Op::Delete, Text(a)}, Diff{Op::Insert, Text(b)}};
  if (auto hm = FindHalfMatch(a, b, options)) {
    Diffs diffs = Main(hm->a1, hm->b1, options, deadline);
    diffs.push_back(Diff{Op::Equal, std::move(hm->common)});
    Diffs rest = Main(hm->a2, hm->b2, options, deadline);
    diffs.insert(diffs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return diffs;
  }
  return Bisect(a, b, options, deadline);
}

Diffs Main(View a, View b, const Options& options, Clock::time_point deadline) {
  if (a == b) {
    if (a.empty()) return {};
    return {Diff{Op::Equal, Text(a)}};
  }
  const size_t prefix = CommonPrefix(a, b);
  const View commonPrefix = a.substr(0, prefix);
  a.remove_prefix(prefix);
  b.remove_prefix(prefix);
  const size_t suffix = CommonSuffix(a, b);
  const View commonSuffix = a.substr(a.size() - suffix);
  a.remove_suffix(suffix);
  b.remove_suffix(suffix);
  Diffs diffs = Compute(a, b, options, deadline);
  if (!commonPrefix.empty()) diffs.insert(diffs.begin(), Diff{Op::Equal, Text(commonPrefix)});
  if (!commonSuffix.empty()) diffs.push_back(Diff{Op::Equal, Text(commonSuffix)});
  DiffCleanupMerge(diffs);
  return diffs;
}

bool EndsWith(const Text& s, const Text& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
bool StartsWith(const Text& s, const Text& start) { return s.compare(0, start.size(), start) == 0; }

}  // namespace

void DiffCleanupMerge(std::vector<Diff>& diffs) {
  diffs.push_back(Diff{Op::Equal, {}});
  size_t pointer = 0;
  size_t countDelete = 0, countInsert = 0;
  Text textDelete, textInsert;
  while (pointer < diffs.size()) {
    switch (diffs[pointer].op) {
      case Op::Insert:
        ++countInsert;
        textInsert += diffs[pointer].text;
        ++pointer;
        break;
      case Op::Delete:
        ++countDelete;
        textDelete += diffs[pointer].text;
        ++pointer;
        break;
      case Op::Equal:
        if (countDelete + countInsert > 1) {
          if (countDelete != 0 && countInsert != 0) {
            // Text common to both edits moves into the equal runs around them.
            if (size_t common = CommonPrefix(textInsert, textDelete); common != 0) {
              const size_t x = pointer - countDelete - countInsert;
              if (x > 0 && diffs[x - 1].op == Op::Equal) {
                diffs[x - 1].text += textInsert.substr(0, common);
              } else {
                diffs.insert(diffs.begin(), Diff{Op::Equal, textInsert.substr(0, common)});
                ++pointer;
              }
              textInsert.erase(0, common);
              textDelete.erase(0, common);
            }
            if (size_t common = CommonSuffix(textInsert, textDelete); common != 0) {
              diffs[pointer].text = textInsert.substr(textInsert.size() - common) + diffs[pointer].text;
              textInsert.resize(textInsert.size() - common);
              textDelete.resize(textDelete.size() - common);
            }
          }
          pointer -= countDelete + countInsert;
          diffs.erase(diffs.begin() + static_cast<long>(pointer),
                      diffs.begin() + static_cast<long>(pointer + countDelete + countInsert));
          if (!textDelete.empty()) {
            diffs.insert(diffs.begin() + static_cast<long>(pointer), Diff{Op::Delete, textDelete});
            ++pointer;
          }
          if (!textInsert.empty()) {
            diffs.insert(diffs.begin() + static_cast<long>(pointer), Diff{Op::Insert, textInsert});
            ++pointer;
          }
          ++pointer;
        } else if (pointer != 0 && diffs[pointer - 1].op == Op::Equal) {
          diffs[pointer - 1].text += diffs[pointer].text;
          diffs.erase(diffs.begin() + static_cast<long>(pointer));
        } else {
          ++pointer;
        }
        countInsert = countDelete = 0;
        textDelete.clear();
        textInsert.clear();
        break;
    }
  }
  if (!diffs.empty() && diffs.back().text.empty()) diffs.pop_back();

  // A single edit between two equal runs slides to one side when that empties the other.
  bool changes = false;
  for (size_t p = 1; p + 1 < diffs.size(); ++p) {
    if (diffs[p - 1].op != Op::Equal || diffs[p + 1].op != Op::Equal) continue;
    if (EndsWith(diffs[p].text, diffs[p - 1].text)) {
      diffs[p].text = diffs[p - 1].text + diffs[p].text.substr(0, diffs[p].text.size() - diffs[p - 1].text.size());
      diffs[p + 1].text = diffs[p - 1].text + diffs[p + 1].text;
      diffs.erase(diffs.begin() + static_cast<long>(p - 1));
      changes = true;
    } else if (StartsWith(diffs[p].text, diffs[p + 1].text)) {
      diffs[p - 1].text += diffs[p + 1].text;
      diffs[p].text = diffs[p].text.substr(diffs[p + 1].text.size()) + diffs[p + 1].text;
      diffs.erase(diffs.begin() + static_cast<long>(p + 1));
      changes = true;
    }
  }
  if (changes) DiffCleanupMerge(diffs);
}

std::vector<Diff> DiffMain(std::u32string_view a, std::u32string_view b, const Options& options) {
  const auto deadline = Clock::now() + options.timeout;
  return Main(a, b, options, deadline);
}

std::vector<TextDiff> DiffMainText(std::string_view a, std::string_view b, const Options& options) {
  const auto diffs = DiffMain(ToRunes(a), ToRunes(b), options);
  std::vector<TextDiff> out;
  out.reserve(diffs.size());
  for (const auto& d : diffs) out.push_back(TextDiff{d.op, FromRunes(d.text)});
  return out;
}

std::u32string DiffText1(const std::vector<Diff>& diffs) {
  Text out;
  for (const auto& d : diffs) {
    if (d.op != Op::Insert) out += d.text;
  }
  return out;
}

std::u32string DiffText2(const std::vector<Diff>& diffs) {
  Text out;
  for (const auto& d : diffs) {
    if (d.op != Op::Delete) out += d.text;
  }
  return out;
}

}  // namespace kemor::util::dmp
