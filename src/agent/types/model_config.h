#pragma once
// One model of the service's model list, whole: what the model picker shows and what a chat request
// copies into its model_config.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/record.h"

namespace kemor::agent::types {

struct ModelConfig {
  std::string key;
  std::string display_name;
  std::string model;
  std::string format;
  bool is_vl = false;
  bool is_reasoning = false;
  std::string api_key;
  std::string url;
  std::string source;
  int64_t max_input_tokens = 0;  // 0 or less: the list gives none
  bool enable = false;
  double price_factor = 0;
  double original_price_factor = 0;
  bool is_default = false;
  bool is_new = false;
  std::vector<std::string> exclude_tags;
  std::vector<std::string> tags;
  std::string icon;
  nlohmann::ordered_json strategies;
  KEMOR_FIELDS(io("key", s.key); io("display_name", s.display_name); io("model", s.model); io("format", s.format);
               io("is_vl", s.is_vl); io("is_reasoning", s.is_reasoning); io.secret("api_key", s.api_key);
               io("url", s.url); io("source", s.source); io("max_input_tokens", s.max_input_tokens);
               io("enable", s.enable); io("price_factor", s.price_factor);
               io("original_price_factor", s.original_price_factor); io("is_default", s.is_default);
               io("is_new", s.is_new); io("exclude_tags", s.exclude_tags); io("tags", s.tags); io("icon", s.icon);
               io.any("strategies", s.strategies);)
};
KEMOR_RECORD(ModelConfig);

}  // namespace kemor::agent::types
