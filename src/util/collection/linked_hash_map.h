#pragma once
// LinkedHashMap: a map that remembers the order in which keys were first added, with a JSON form
// that keeps that order both ways. No lock: one owner at a time.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/strings.h"
#include "util/json_lenient.h"

namespace kemor::util::collection {

namespace detail {

template <class T>
base::Result<std::string> EncodeJSON(const T& v) {
  try {
    if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
      return lenient::Encode(nlohmann::ordered_json(v));
    } else {
      return lenient::Encode(nlohmann::json(v));
    }
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

template <class T>
base::Status DecodeJSON(std::string_view text, T& out) {
  try {
    if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
      out = nlohmann::ordered_json::parse(text);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      out = nlohmann::json::parse(text);
    } else {
      nlohmann::json::parse(text).get_to(out);
    }
    return base::Ok();
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace detail

template <class K, class V>
class LinkedHashMap {
 public:
  // A new key goes to the end; a known key keeps its place.
  void Put(const K& key, V value) {
    auto it = store_.find(key);
    if (it == store_.end()) {
      keys_.push_back(key);
      store_.emplace(key, std::move(value));
    } else {
      it->second = std::move(value);
    }
  }
  // The value (V{} when absent) and whether the key is present.
  std::pair<V, bool> Get(const K& key) const {
    auto it = store_.find(key);
    if (it == store_.end()) return {V{}, false};
    return {it->second, true};
  }
  void Remove(const K& key) {
    if (store_.erase(key) == 0) return;
    keys_.erase(std::find(keys_.begin(), keys_.end(), key));
  }
  // The map's own key list, in insertion order.
  const std::vector<K>& Keys() const { return keys_; }
  std::vector<V> Values() const {
    std::vector<V> out;
    out.reserve(keys_.size());
    for (const auto& k : keys_) out.push_back(store_.at(k));
    return out;
  }
  // Calls f(key, value) in key order until it returns false.
  void Range(const std::function<bool(const K&, const V&)>& f) const {
    for (const auto& k : keys_) {
      if (!f(k, store_.at(k))) return;
    }
  }
  size_t Size() const { return keys_.size(); }

  // The JSON object with the keys in order; "{}" when empty.
  base::Result<std::string> MarshalJSON() const {
    std::string out = "{";
    for (size_t i = 0; i < keys_.size(); ++i) {
      auto k = detail::EncodeJSON(keys_[i]);
      if (!k) return std::unexpected(k.error());
      auto v = detail::EncodeJSON(store_.at(keys_[i]));
      if (!v) return std::unexpected(v.error());
      out += *k + ":" + *v;
      if (i + 1 < keys_.size()) out += ",";
    }
    return out + "}";
  }

  // Replaces the contents from the JSON text of one object, keeping the document's key order; a key
  // given twice keeps its first place and takes the later value. Expects well-formed JSON.
  base::Status UnmarshalJSON(std::string_view data) {
    store_.clear();
    keys_.clear();
    if (data.size() < 2 || data.front() != '{' || data.back() != '}') {
      // Not an object text: a plain decode, without the document's order.
      try {
        auto j = nlohmann::json::parse(data);
        if (j.is_null()) return base::Ok();
        if (!j.is_object()) return base::Fail(std::string("json: cannot unmarshal ") + j.type_name() + " into a map");
        for (auto it = j.begin(); it != j.end(); ++it) {
          V v{};
          KEMOR_TRY(detail::DecodeJSON(it.value().dump(), v));
          Put(K(it.key()), std::move(v));
        }
      } catch (const std::exception& e) {
        return base::Fail(e.what());
      }
      return base::Ok();
    }
    std::string_view body = data.substr(1, data.size() - 2);
    if (base::TrimSpace(body).empty()) return base::Ok();
    bool escaped = false, inString = false;
    int depth = 0;
    size_t start = 0, colon = std::string_view::npos;
    for (size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      if (escaped) {
        escaped = false;
        continue;
      }
      if (c == '"') {
        inString = !inString;
      } else if (c == '\\') {
        escaped = true;
      } else if (!inString) {
        if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          --depth;
        } else if (c == ':' && depth == 0) {
          colon = i;
        } else if (c == ',' && depth == 0) {
          KEMOR_TRY(UnmarshalPair(body.substr(start, i - start), colon - start));
          start = i + 1;
          colon = std::string_view::npos;
        }
      }
    }
    if (start < body.size()) KEMOR_TRY(UnmarshalPair(body.substr(start), colon - start));
    return base::Ok();
  }

 private:
  base::Status UnmarshalPair(std::string_view member, size_t colon) {
    if (colon >= member.size()) return base::Fail("invalid object member: " + std::string(base::TrimSpace(member)));
    K key{};
    KEMOR_TRY(detail::DecodeJSON(base::TrimSpace(member.substr(0, colon)), key));
    V value{};
    KEMOR_TRY(detail::DecodeJSON(base::TrimSpace(member.substr(colon + 1)), value));
    Put(key, std::move(value));
    return base::Ok();
  }

  std::unordered_map<K, V> store_;
  std::vector<K> keys_;
};

}  // namespace kemor::util::collection
