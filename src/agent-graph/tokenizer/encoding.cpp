#include "agent-graph/tokenizer/encoding.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <queue>
#include <sstream>
#include <utility>

#include "agent-graph/tokenizer/split.h"
#include "encrypt/encrypt.h"

namespace kemor::agent_graph::tokenizer {
namespace {

constexpr uint32_t kNoRank = std::numeric_limits<uint32_t>::max();

// Pieces longer than this merge through a heap (n log n) instead of rescanning all pairs (n²).
constexpr size_t kLinearMergeMax = 128;

// Byte sequence -> rank, open addressing over one arena of token bytes.
class RankTable {
 public:
  void Reserve(size_t n) { entries_.reserve(n); }

  // False when the sequence is already present.
  bool Add(std::string_view bytes, uint32_t rank) {
    if (Find(bytes) != kNoRank) return false;
    entries_.push_back({static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(bytes.size()), rank});
    arena_.append(bytes);
    if (bytes.size() == 1) byte_rank_[static_cast<unsigned char>(bytes[0])] = rank;
    if (entries_.size() * 2 > slots_.size()) Rehash(std::max<size_t>(1024, slots_.size() * 2));
    else Insert(static_cast<uint32_t>(entries_.size() - 1));
    return true;
  }

  uint32_t Find(std::string_view key) const {
    if (key.size() == 1) return byte_rank_[static_cast<unsigned char>(key[0])];
    if (slots_.empty()) return kNoRank;
    const uint64_t h = XXH3_64bits(key.data(), key.size());
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t at = h & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.index == kEmpty) return kNoRank;
      if (s.tag != tag) continue;
      const Entry& e = entries_[s.index];
      if (e.len == key.size() && std::memcmp(arena_.data() + e.off, key.data(), key.size()) == 0) return e.rank;
    }
  }

  size_t size() const { return entries_.size(); }
  bool HasEveryByte() const {
    return std::all_of(byte_rank_.begin(), byte_rank_.end(), [](uint32_t r) { return r != kNoRank; });
  }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  struct Entry {
    uint32_t off;
    uint32_t len;
    uint32_t rank;
  };
  struct Slot {
    uint32_t tag = 0;
    uint32_t index = kEmpty;
  };

  void Insert(uint32_t index) {
    const Entry& e = entries_[index];
    const uint64_t h = XXH3_64bits(arena_.data() + e.off, e.len);
    size_t at = h & mask_;
    while (slots_[at].index != kEmpty) at = (at + 1) & mask_;
    slots_[at] = {static_cast<uint32_t>(h >> 32), index};
  }
  void Rehash(size_t n) {
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (uint32_t i = 0; i < entries_.size(); ++i) Insert(i);
  }

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::array<uint32_t, 256> byte_rank_ = [] {
    std::array<uint32_t, 256> a{};
    a.fill(kNoRank);
    return a;
  }();
};

// Lines "<label> <first rank> <base64 token> <base64 token> ...", the ranks counting up along a line.
base::Status LoadRanks(std::string_view text, RankTable& table) {
  table.Reserve(1 << 17);
  std::string bytes;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    for (size_t start = 0; start <= line.size();) {
      size_t sp = line.find(' ', start);
      if (sp == std::string_view::npos) sp = line.size();
      fields.push_back(line.substr(start, sp - start));
      start = sp + 1;
    }
    if (fields.size() < 2) return base::Failf("ranks line {}: too few fields", line_no);
    uint64_t rank = 0;
    if (fields[1].empty() || fields[1].size() > 9) return base::Failf("ranks line {}: bad rank", line_no);
    for (char c : fields[1]) {
      if (c < '0' || c > '9') return base::Failf("ranks line {}: bad rank", line_no);
      rank = rank * 10 + static_cast<uint64_t>(c - '0');
    }
    for (size_t i = 2; i < fields.size(); ++i, ++rank) {
      auto decoded = encrypt::Base64Decode(fields[i]);
      if (!decoded || decoded->empty()) return base::Failf("ranks line {}: bad base64 token", line_no);
      bytes = std::move(*decoded);
      if (!table.Add(bytes, static_cast<uint32_t>(rank))) {
        return base::Failf("ranks line {}: token listed twice", line_no);
      }
    }
  }
  if (!table.HasEveryByte()) return base::Fail("ranks miss a single byte");
  return base::Ok();
}

}  // namespace

struct Encoding::Impl {
  RankTable ranks;
  std::vector<std::pair<std::string, uint32_t>> specials;
  std::array<bool, 256> special_first{};

  // The first special token at or after pos: its position (npos when none) and index.
  std::pair<size_t, size_t> NextSpecial(std::string_view text, size_t pos) const {
    for (size_t j = pos; j < text.size(); ++j) {
      if (!special_first[static_cast<unsigned char>(text[j])]) continue;
      size_t best = specials.size();
      for (size_t k = 0; k < specials.size(); ++k) {
        if (text.substr(j).starts_with(specials[k].first) &&
            (best == specials.size() || specials[k].first.size() > specials[best].first.size())) {
          best = k;
        }
      }
      if (best != specials.size()) return {j, best};
    }
    return {std::string_view::npos, 0};
  }

  // Merges the pieces of one pre-token and hands each final token's bytes to emit; returns their number.
  template <class Emit>
  size_t MergeLinear(std::string_view piece, Emit&& emit) const {
    struct Part {
      uint32_t start;
      uint32_t rank;
    };
    std::array<Part, kLinearMergeMax + 1> parts;
    size_t m = piece.size() + 1;
    for (size_t i = 0; i + 1 < piece.size(); ++i) {
      parts[i] = {static_cast<uint32_t>(i), ranks.Find(piece.substr(i, 2))};
    }
    parts[m - 2] = {static_cast<uint32_t>(m - 2), kNoRank};
    parts[m - 1] = {static_cast<uint32_t>(m - 1), kNoRank};
    const auto rank_at = [&](size_t i) {
      if (i + 3 >= m) return kNoRank;
      return ranks.Find(piece.substr(parts[i].start, parts[i + 3].start - parts[i].start));
    };
    for (;;) {
      uint32_t best = kNoRank;
      size_t at = 0;
      for (size_t i = 0; i + 1 < m; ++i) {
        if (parts[i].rank < best) best = parts[i].rank, at = i;
      }
      if (best == kNoRank) break;
      if (at > 0) parts[at - 1].rank = rank_at(at - 1);
      parts[at].rank = rank_at(at);
      std::copy(parts.begin() + static_cast<std::ptrdiff_t>(at) + 2, parts.begin() + static_cast<std::ptrdiff_t>(m),
                parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      --m;
    }
    for (size_t i = 0; i + 1 < m; ++i) emit(piece.substr(parts[i].start, parts[i + 1].start - parts[i].start));
    return m - 1;
  }

  // The same merge order (lowest rank first, leftmost among equals) for long pieces.
  template <class Emit>
  size_t MergeHeap(std::string_view piece, Emit&& emit) const {
    const size_t n = piece.size();
    // Node k is the token starting at byte k; node n ends the list.
    std::vector<uint32_t> next(n + 1), prev(n + 1), rank(n + 1, kNoRank);
    std::vector<bool> alive(n + 1, true);
    for (size_t k = 0; k <= n; ++k) next[k] = static_cast<uint32_t>(k + 1), prev[k] = static_cast<uint32_t>(k ? k - 1 : 0);
    const auto pair_rank = [&](uint32_t k) {
      if (k >= n || next[k] >= n) return kNoRank;
      return ranks.Find(piece.substr(k, next[next[k]] - k));
    };
    using Item = std::pair<uint32_t, uint32_t>;  // rank, node
    std::vector<Item> items;
    items.reserve(n);
    for (uint32_t k = 0; k + 1 < n; ++k) {
      rank[k] = pair_rank(k);
      if (rank[k] != kNoRank) items.emplace_back(rank[k], k);
    }
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap(std::greater<>(), std::move(items));
    size_t tokens = n;
    while (!heap.empty()) {
      const auto [r, k] = heap.top();
      heap.pop();
      if (!alive[k] || rank[k] != r) continue;
      const uint32_t gone = next[k];
      alive[gone] = false;
      next[k] = next[gone];
      prev[next[gone]] = k;
      --tokens;
      rank[k] = pair_rank(k);
      if (rank[k] != kNoRank) heap.emplace(rank[k], k);
      if (k > 0) {
        const uint32_t p = prev[k];
        rank[p] = pair_rank(p);
        if (rank[p] != kNoRank) heap.emplace(rank[p], p);
      }
    }
    for (uint32_t k = 0; k < n; k = next[k]) emit(piece.substr(k, next[k] - k));
    return tokens;
  }

  template <class Emit>
  size_t EncodePiece(std::string_view piece, Emit&& emit) const {
    if (piece.size() == 1 || ranks.Find(piece) != kNoRank) {
      emit(piece);
      return 1;
    }
    if (piece.size() <= kLinearMergeMax) return MergeLinear(piece, emit);
    return MergeHeap(piece, emit);
  }

  // Calls on_piece(bytes) for every ordinary token and on_special(id) for every special one.
  template <class OnToken, class OnSpecial>
  int64_t Run(std::string_view text, OnToken&& on_token, OnSpecial&& on_special) const {
    int64_t count = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
      const auto [at, which] = NextSpecial(text, pos);
      const size_t end = at == std::string_view::npos ? text.size() : at;
      Splitter split(text.substr(pos, end - pos));
      std::string_view piece;
      while (split.Next(piece)) count += static_cast<int64_t>(EncodePiece(piece, on_token));
      if (at == std::string_view::npos) break;
      on_special(specials[which].second);
      ++count;
      pos = at + specials[which].first.size();
    }
    return count;
  }
};

Encoding::Encoding(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Encoding::~Encoding() = default;

base::Result<std::shared_ptr<const Encoding>> Encoding::Parse(std::string_view json_text) {
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return base::Fail("ranks file is not a JSON object");
  const auto pat = doc.find("pat_str");
  if (pat == doc.end() || !pat->is_string()) return base::Fail("ranks file has no split pattern");
  if (pat->get_ref<const std::string&>() != kCl100kPattern) {
    return base::Failf("unsupported split pattern {}", pat->get_ref<const std::string&>());
  }
  const auto bpe = doc.find("bpe_ranks");
  if (bpe == doc.end() || !bpe->is_string()) return base::Fail("ranks file has no bpe_ranks");

  auto impl = std::make_unique<Impl>();
  if (auto st = LoadRanks(bpe->get_ref<const std::string&>(), impl->ranks); !st) return base::Fail(st.error());
  if (const auto sp = doc.find("special_tokens"); sp != doc.end()) {
    if (!sp->is_object()) return base::Fail("special_tokens is not an object");
    for (const auto& [text, id] : sp->items()) {
      if (text.empty() || !id.is_number_unsigned()) return base::Failf("bad special token {}", text);
      impl->specials.emplace_back(text, id.get<uint32_t>());
      impl->special_first[static_cast<unsigned char>(text[0])] = true;
    }
  }
  return std::shared_ptr<const Encoding>(new Encoding(std::move(impl)));
}

base::Result<std::shared_ptr<const Encoding>> Encoding::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", path, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Failf("read {}: {}", path, std::strerror(errno));
  auto enc = Parse(text.str());
  if (!enc) return base::Fail(enc.error().Wrap(path));
  return enc;
}

int64_t Encoding::Count(std::string_view text) const {
  return impl_->Run(text, [](std::string_view) {}, [](uint32_t) {});
}

std::vector<uint32_t> Encoding::Encode(std::string_view text) const {
  std::vector<uint32_t> ids;
  impl_->Run(
      text, [&](std::string_view token) { ids.push_back(impl_->ranks.Find(token)); },
      [&](uint32_t id) { ids.push_back(id); });
  return ids;
}

size_t Encoding::RankCount() const { return impl_->ranks.size(); }

}  // namespace kemor::agent_graph::tokenizer
