#pragma once
// An in-memory byte pipe with both ends as connection streams, for driving a connection from a test.

#include <memory>
#include <string>
#include <string_view>

#include "acp-sdk/connection/stream.h"
#include "base/chan.h"

namespace kemor::acp_sdk::testing {

class MemoryPipe {
 public:
  MemoryPipe() : ch_(base::Chan<std::string>::Unbounded()) {}

  class Reader final : public connection::ReadCloser {
   public:
    explicit Reader(base::Chan<std::string> ch) : ch_(std::move(ch)) {}
    base::Result<std::string> Read() override {
      auto v = ch_.Recv();
      return v ? *v : std::string();
    }
    base::Status Close() override {
      ch_.Close();
      return base::Ok();
    }

   private:
    base::Chan<std::string> ch_;
  };

  class Writer final : public connection::WriteCloser {
   public:
    explicit Writer(base::Chan<std::string> ch) : ch_(std::move(ch)) {}
    base::Status Write(std::string_view data) override {
      if (!ch_.Send(std::string(data))) return base::Fail("write on a closed pipe");
      return base::Ok();
    }
    base::Status Close() override {
      ch_.Close();
      return base::Ok();
    }

   private:
    base::Chan<std::string> ch_;
  };

  std::shared_ptr<Reader> ReadEnd() { return std::make_shared<Reader>(ch_); }
  std::shared_ptr<Writer> WriteEnd() { return std::make_shared<Writer>(ch_); }
  // The next chunk written, without waiting; empty when none.
  std::string TryTake() {
    auto v = ch_.TryRecv();
    return v ? *v : std::string();
  }
  // The next chunk written (waits).
  std::string Take() {
    auto v = ch_.Recv();
    return v ? *v : std::string();
  }

 private:
  base::Chan<std::string> ch_;
};

}  // namespace kemor::acp_sdk::testing
