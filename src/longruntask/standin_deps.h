#pragma once
// temporary: replaced by the real package (remote agent tasks). The cache that routes pushes of a quest
// session to the client connection that asked.
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/transport/comm_server.h"

namespace kemor::longruntask {

// Least-recently-used map from chat session id to client; the oldest entry goes when full.
class SessionClientCache {
 public:
  explicit SessionClientCache(size_t capacity) : capacity_(capacity) {}
  void Add(const std::string& key, core::transport::ClientPtr value);
  void Remove(const std::string& key);
  std::optional<core::transport::ClientPtr> Get(const std::string& key);
  size_t Len() const;

 private:
  using Entry = std::pair<std::string, core::transport::ClientPtr>;
  mutable std::mutex mu_;
  size_t capacity_;
  std::list<Entry> order_;  // most recent first
  std::map<std::string, std::list<Entry>::iterator> index_;
};

SessionClientCache& ChatSessionClientCache();

}  // namespace kemor::longruntask
