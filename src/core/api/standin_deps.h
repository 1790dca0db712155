#pragma once
// Temporary: replaced by the real package (the JSON-RPC dispatch core) when it lands.
// The least dispatcher: a method registry with `ping`, "method not found" for anything else.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/transport/comm_server.h"

namespace kemor::core::api::standin {

class ZarnServer : public transport::Handler {
 public:
  // A request handler: the result as JSON text, or an error (a transport Error payload keeps its code).
  using Method = std::function<base::Result<std::string>(const base::Context&, const transport::WireRequest&)>;

  ZarnServer();
  void Register(const std::string& method, Method fn);

  base::Status Deliver(const base::Context& ctx, transport::WireRequest request) override;
  base::Result<definition::IdeConfig> GetIdeInfo(const transport::ClientPtr& client) override;
  void UnregisterClient(const transport::ClientPtr& client) override;

 private:
  std::mutex mu_;
  std::map<std::string, Method> methods_;
};

std::shared_ptr<ZarnServer> NewZarnServer();
// The process-wide service object, set by the communication servers.
std::shared_ptr<ZarnServer> ZarnServerInst();
void SetZarnServerInst(std::shared_ptr<ZarnServer> server);

}  // namespace kemor::core::api::standin
