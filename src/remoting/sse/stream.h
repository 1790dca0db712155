#pragma once
// One HTTP exchange whose answer body is read as a stream: the status and headers come first, then
// the body piece by piece; Close() from any task ends the transfer and wakes a pending read.
// Sent with the proxy, TLS and time-out settings of a named client.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "common/remoting/client/http.h"

namespace kemor::remoting::sse {

// Reads up to n bytes into buf; 0 means the end of the body.
using ByteSource = std::function<base::Result<size_t>(char* buf, size_t n)>;

class StreamBody {
 public:
  struct State;
  explicit StreamBody(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ~StreamBody();
  base::Result<size_t> Read(char* buf, size_t n);
  // Reads everything that is left (for error answers).
  std::string ReadAll();
  void Close();
  ByteSource Source();

 private:
  std::shared_ptr<State> s_;
};

struct StreamResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<StreamBody> body;
};

// Sends req through the settings of `via` and returns once the answer's headers arrived.
base::Result<StreamResponse> OpenStream(const base::Context& ctx, const common::remoting::client::Client& via,
                                        const common::remoting::client::Request& req);

}  // namespace kemor::remoting::sse
