#pragma once
// The golden token ids of fixtures/token_counts.json (made by fixtures/make_token_counts.js) and the long
// mixed text the script counted, for the tokenizer tests and benchmarks.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kemor::agent_graph::testing {

struct TokenCase {
  std::string name;
  std::string text;
  std::vector<uint32_t> ids;
};

struct TokenFixture {
  std::vector<TokenCase> cases;
  int64_t mixed_count = -1;
};

// The first folder at or above `from` that holds `rel`; empty when none does.
inline std::filesystem::path FindUp(std::filesystem::path from, const std::filesystem::path& rel) {
  std::error_code ec;
  for (; !from.empty(); from = from.parent_path()) {
    if (std::filesystem::exists(from / rel, ec)) return from;
    if (from == from.parent_path()) break;
  }
  return {};
}

inline std::filesystem::path ExeDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

inline std::filesystem::path TokenFixturePath() {
  const std::filesystem::path rel = "tests/agent-graph/fixtures/token_counts.json";
  if (const char* d = std::getenv("KEMOR_SOURCE_DIR"); d && *d) return std::filesystem::path(d) / rel;
  return FindUp(ExeDir(), rel) / rel;
}

// Points KEMOR_RES_DIR at the build's bin/res when it is not set (benchmarks run without ctest).
inline void EnsureResDir() {
  if (const char* d = std::getenv("KEMOR_RES_DIR"); d && *d) return;
  const std::filesystem::path root = FindUp(ExeDir(), "bin/res/cl100k_base.json");
  if (!root.empty()) setenv("KEMOR_RES_DIR", (root / "bin/res").c_str(), 1);
}

// Empty cases when the file is missing or unreadable.
inline TokenFixture LoadTokenFixture() {
  TokenFixture f;
  std::ifstream in(TokenFixturePath(), std::ios::binary);
  if (!in) return f;
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return f;
  f.mixed_count = doc.value("mixed_count", int64_t{-1});
  for (const auto& c : doc["cases"]) {
    f.cases.push_back({c["name"].get<std::string>(), c["text"].get<std::string>(), c["ids"].get<std::vector<uint32_t>>()});
  }
  return f;
}

// Every case text joined with "\n", the round repeated until the text holds at least 1 MiB. Without
// long runs: the cases named "long_..." left out.
inline std::string MixedText(const TokenFixture& f, bool with_long_runs = true) {
  std::string round;
  for (const TokenCase& c : f.cases) {
    if (!with_long_runs && c.name.starts_with("long_")) continue;
    if (!round.empty()) round += '\n';
    round += c.text;
  }
  round += '\n';
  std::string out;
  while (out.size() < (size_t{1} << 20)) out += round;
  return out;
}

}  // namespace kemor::agent_graph::testing
