#include "tokenizer/stop_words.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "agent-graph/tokenizer/tokenizer.h"
#include "common/logging/logging.h"

namespace kemor::tokenizer {

namespace {

bool HoldsAsciiAlnum(std::string_view s) {
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

std::string_view TrimStopLine(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // The ideographic space alone is a blank line too.
  if (s == "\u3000") return {};
  return s;
}

std::mutex g_stopWordsMu;
std::shared_ptr<const std::unordered_set<std::string>> g_stopWords;

}  // namespace

std::unordered_set<std::string> ParseStopWords(std::string_view text) {
  std::unordered_set<std::string> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = TrimStopLine(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || HoldsAsciiAlnum(line)) continue;
    out.emplace(line);
  }
  return out;
}

bool JiebaTokenizer::IsStop(std::string_view word) const {
  return stop_ && stop_->find(std::string(word)) != stop_->end();
}

std::shared_ptr<JiebaTokenizer> NewJiebaTokenizer(bool /*enableSynonym*/) {
  std::lock_guard lock(g_stopWordsMu);
  if (!g_stopWords) {
    const auto path = std::filesystem::path(agent_graph::tokenizer::ResourceDir()) / "jieba" / "stop_words.utf8";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      common::logging::Errorf("load stop dict error: open {}: {}", path.string(), std::strerror(errno));
      g_stopWords = std::make_shared<const std::unordered_set<std::string>>();
    } else {
      std::ostringstream text;
      text << in.rdbuf();
      g_stopWords = std::make_shared<const std::unordered_set<std::string>>(ParseStopWords(text.str()));
    }
  }
  return std::shared_ptr<JiebaTokenizer>(new JiebaTokenizer(g_stopWords));
}

}  // namespace kemor::tokenizer
