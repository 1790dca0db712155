#pragma once
// An engine-side client joined to a JSON-RPC test client (the editor) over a socket pair: engine-to-client
// requests sent with Ctx() reach `editor`, whose handlers answer them.

#include <sys/socket.h>

#include <memory>

#include "base/context.h"
#include "core/transport/comm_server.h"
#include "core/transport/stdio/stdio_server.h"
#include "support/jsonrpc_test_client.h"

namespace kemor::testing {

class EditorLink {
 public:
  EditorLink() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    server_ = core::transport::stdio::Server::NewStdioServer(nullptr, sv[0], sv[0]);
    ok_ = editor.AdoptFd(sv[1]).has_value();
  }
  ~EditorLink() {
    editor.Close();
    server_.reset();
  }
  EditorLink(const EditorLink&) = delete;
  EditorLink& operator=(const EditorLink&) = delete;

  bool Ok() const { return ok_ && server_ != nullptr; }
  // A request context whose client is the engine's end of the link.
  base::Context Ctx() const { return core::transport::WithClient(base::Background(), server_->Client()); }

  JsonRpcTestClient editor;

 private:
  std::shared_ptr<core::transport::stdio::Server> server_;
  bool ok_ = false;
};

}  // namespace kemor::testing
