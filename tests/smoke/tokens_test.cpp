// The cl100k byte-pair ranks load and a plain byte-pair encoder gives the known token ids.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

// Standard base64 with padding; false on a character outside the alphabet.
bool Base64Decode(std::string_view in, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return true;
}

using Ranks = std::unordered_map<std::string, int>;

// The file holds lines "<label> <first rank> <base64 token> <base64 token> ...", ranks counting up.
std::string LoadRanks(const std::string& text, Ranks& ranks) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size()) {
      size_t sp = line.find(' ', start);
      if (sp == std::string_view::npos) sp = line.size();
      fields.push_back(line.substr(start, sp - start));
      start = sp + 1;
    }
    if (fields.size() < 2) return "short line";
    int rank = std::stoi(std::string(fields[1]));
    std::string bytes;
    for (size_t i = 2; i < fields.size(); ++i) {
      if (!Base64Decode(fields[i], bytes)) return "bad base64";
      ranks.emplace(bytes, rank++);
    }
  }
  return "";
}

// Merges the adjacent pair of lowest rank until no pair is in the table.
std::vector<int> BytePairEncode(const std::string& piece, const Ranks& ranks) {
  std::vector<std::string> parts;
  for (char c : piece) parts.emplace_back(1, c);
  while (parts.size() > 1) {
    int best = INT_MAX;
    size_t at = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = ranks.find(parts[i] + parts[i + 1]);
      if (it != ranks.end() && it->second < best) {
        best = it->second;
        at = i;
      }
    }
    if (best == INT_MAX) break;
    parts[at] += parts[at + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  std::vector<int> ids;
  for (const std::string& p : parts) ids.push_back(ranks.at(p));
  return ids;
}

TEST(BytePairRanks, LoadAndEncodeKnownIds) {
  const std::string raw = ReadFile(ResDir() / "cl100k_base.json");
  ASSERT_FALSE(raw.empty());
  nlohmann::json file = nlohmann::json::parse(raw);
  ASSERT_TRUE(file.contains("bpe_ranks"));
  EXPECT_EQ(file["special_tokens"]["<|endoftext|>"], 100257);

  Ranks ranks;
  ASSERT_EQ(LoadRanks(file["bpe_ranks"].get<std::string>(), ranks), "");
  EXPECT_EQ(ranks.size(), 100256u);
  std::vector<bool> seen(ranks.size());
  for (const auto& [bytes, rank] : ranks) {
    ASSERT_GE(rank, 0);
    ASSERT_LT(static_cast<size_t>(rank), seen.size());
    EXPECT_FALSE(seen[static_cast<size_t>(rank)]) << "rank used twice: " << rank;
    seen[static_cast<size_t>(rank)] = true;
  }
  for (int b = 0; b < 256; ++b) {
    ASSERT_TRUE(ranks.contains(std::string(1, static_cast<char>(b)))) << "byte " << b;
  }

  // cl100k's split pattern without its look-ahead branch (RE2 has none); enough for single spaces.
  RE2 split(R"(((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\pL\pN]?\pL+|\pN{1,3}| ?[^\s\pL\pN]+[\r\n]*|\s*[\r\n]+|\s+))");
  ASSERT_TRUE(split.ok()) << split.error();
  auto encode = [&](const std::string& text) {
    std::vector<int> ids;
    re2::StringPiece input(text);
    re2::StringPiece piece;
    while (RE2::FindAndConsume(&input, split, &piece) && !piece.empty()) {
      for (int id : BytePairEncode(std::string(piece), ranks)) ids.push_back(id);
    }
    return ids;
  };
  struct Case {
    std::string text;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"hello world", {15339, 1917}},
      {"Hello, world!", {9906, 11, 1917, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kemor::smoke
