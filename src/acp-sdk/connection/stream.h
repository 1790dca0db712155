#pragma once
// The byte streams a protocol link runs over and the two framings of its messages. The messages are
// written and told apart by the transport's JSON-RPC codec (core/transport/wire.h); only the framing
// differs: newline-delimited JSON for an agent's child process, Content-Length headers as editors use.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::core::transport {
class FdStream;
}

namespace kemor::acp_sdk::connection {

// A readable stream (the peer's output). Read gives the next bytes, an empty text at the end of the
// stream (also after Close, which wakes a blocked Read).
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  virtual base::Result<std::string> Read() = 0;
  virtual base::Status Close() = 0;
};

// A writable stream (the peer's input).
class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual base::Status Write(std::string_view data) = 0;
  virtual base::Status Close() = 0;
};

// Both ways of one link. Close closes In, then Out, and joins their failures.
class Connection {
 public:
  Connection(std::shared_ptr<ReadCloser> in, std::shared_ptr<WriteCloser> out) : In(std::move(in)), Out(std::move(out)) {}
  base::Result<std::string> Read() { return In->Read(); }
  base::Status Write(std::string_view data) { return Out->Write(data); }
  base::Status Close();

  std::shared_ptr<ReadCloser> In;
  std::shared_ptr<WriteCloser> Out;
};

// Stream ends over file descriptors (pipes, sockets), through the transport's interruptible FdStream.
std::shared_ptr<ReadCloser> NewFdReader(std::shared_ptr<core::transport::FdStream> stream);
std::shared_ptr<WriteCloser> NewFdWriter(std::shared_ptr<core::transport::FdStream> stream);

enum StreamType : int {
  // One JSON text and a line feed per message; incoming texts may be separated by any white space.
  StreamTypePlain = 0,
  // "Content-Length: N", CR LF twice, then the JSON body.
  StreamTypeVSCode = 1,
};

// Incoming messages of one framing. A message larger than kMaxMessage ends the stream with an error.
class MessageReader {
 public:
  static constexpr size_t kMaxMessage = 64u << 20;
  virtual ~MessageReader() = default;
  // The next message body; nullopt at a clean end of the stream.
  virtual base::Result<std::optional<std::string>> Next() = 0;
};

// Any value but StreamTypeVSCode gives the plain framing.
std::unique_ptr<MessageReader> NewMessageReader(int streamType, std::shared_ptr<Connection> conn);
// A JSON text framed for the wire ("<", ">" and "&" in strings escaped).
std::string FrameMessage(int streamType, std::string_view json);

}  // namespace kemor::acp_sdk::connection
