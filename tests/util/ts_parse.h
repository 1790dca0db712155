#pragma once
// Parses source text with one of the bundled grammars and keeps the tree alive for the test.

#include <tree_sitter/api.h>

#include <memory>
#include <string>

extern "C" {
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_javascript();
}

namespace kemor::util::testing {

class Parsed {
 public:
  Parsed(const TSLanguage* lang, std::string code) : code_(std::move(code)) {
    TSParser* p = ts_parser_new();
    ts_parser_set_language(p, lang);
    tree_ = ts_parser_parse_string(p, nullptr, code_.data(), static_cast<uint32_t>(code_.size()));
    ts_parser_delete(p);
  }
  ~Parsed() { ts_tree_delete(tree_); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  TSNode root() const { return ts_tree_root_node(tree_); }
  const std::string& code() const { return code_; }
  std::string Text(TSNode n) const {
    return code_.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n));
  }

 private:
  std::string code_;
  TSTree* tree_ = nullptr;
};

}  // namespace kemor::util::testing
