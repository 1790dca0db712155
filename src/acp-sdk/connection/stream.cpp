#include "acp-sdk/connection/stream.h"

#include <fmt/format.h>

#include <cctype>

#include "acp-sdk/connection/jsonl_logger.h"
#include "core/transport/stream.h"
#include "core/transport/wire.h"

namespace kemor::acp_sdk::connection {

base::Status Connection::Close() {
  auto a = In->Close();
  auto b = Out->Close();
  if (a && b) return base::Ok();
  if (!a && !b) return base::Failf("{}\n{}", a.error().String(), b.error().String());
  return a ? b : a;
}

namespace {

class FdReader final : public ReadCloser {
 public:
  explicit FdReader(std::shared_ptr<core::transport::FdStream> s) : s_(std::move(s)) {}
  base::Result<std::string> Read() override {
    char buf[64 * 1024];
    auto n = s_->Read(buf, sizeof(buf));
    if (!n) return base::Fail(n.error());
    return std::string(buf, *n);
  }
  base::Status Close() override {
    s_->Close();
    return base::Ok();
  }

 private:
  std::shared_ptr<core::transport::FdStream> s_;
};

class FdWriter final : public WriteCloser {
 public:
  explicit FdWriter(std::shared_ptr<core::transport::FdStream> s) : s_(std::move(s)) {}
  base::Status Write(std::string_view data) override { return s_->WriteAll(data); }
  base::Status Close() override {
    s_->Close();
    return base::Ok();
  }

 private:
  std::shared_ptr<core::transport::FdStream> s_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// JSON texts one after another, whatever white space separates them.
class PlainReader final : public MessageReader {
 public:
  explicit PlainReader(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  base::Result<std::optional<std::string>> Next() override {
    for (;;) {
      if (auto text = Scan()) return std::optional<std::string>(std::move(*text));
      if (buf_.size() - start_ > kMaxMessage) return base::Failf("message larger than {} bytes", kMaxMessage);
      auto chunk = conn_->Read();
      if (!chunk) return base::Fail(chunk.error());
      if (chunk->empty()) {
        SkipSpace();
        if (start_ >= buf_.size()) return std::optional<std::string>();
        // A scalar at the end of the stream is complete; anything else is cut short.
        if (depth_ == 0 && !inString_ && buf_[start_] != '{' && buf_[start_] != '[' && buf_[start_] != '"') {
          std::string text = buf_.substr(start_);
          Reset(buf_.size());
          return std::optional<std::string>(std::move(text));
        }
        return base::Failf("unexpected end of stream in a message");
      }
      Compact();
      buf_ += *chunk;
    }
  }

 private:
  void SkipSpace() {
    while (start_ < buf_.size() && IsJsonSpace(buf_[start_])) ++start_;
    if (pos_ < start_) pos_ = start_;
  }

  void Reset(size_t next) {
    start_ = pos_ = next;
    depth_ = 0;
    inString_ = escape_ = started_ = false;
  }

  void Compact() {
    if (start_ == 0) return;
    buf_.erase(0, start_);
    pos_ -= start_;
    start_ = 0;
  }

  // A whole text from start_, when the buffer holds one; the scan resumes where it stopped.
  std::optional<std::string> Scan() {
    if (!started_) {
      SkipSpace();
      if (start_ >= buf_.size()) return std::nullopt;
      started_ = true;
      pos_ = start_;
    }
    bool scalar = buf_[start_] != '{' && buf_[start_] != '[' && buf_[start_] != '"';
    for (; pos_ < buf_.size(); ++pos_) {
      char c = buf_[pos_];
      if (scalar) {
        if (IsJsonSpace(c) || c == '{' || c == '[' || c == '"') return Take(pos_);
        continue;
      }
      if (inString_) {
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = true;
        } else if (c == '"') {
          inString_ = false;
          if (depth_ == 0) return Take(pos_ + 1);
        }
        continue;
      }
      if (c == '"') {
        inString_ = true;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if (c == '}' || c == ']') {
        if (--depth_ == 0) return Take(pos_ + 1);
      }
    }
    return std::nullopt;
  }

  std::string Take(size_t end) {
    std::string text = buf_.substr(start_, end - start_);
    Reset(end);
    return text;
  }

  std::shared_ptr<Connection> conn_;
  std::string buf_;
  size_t start_ = 0;  // first byte of the current text
  size_t pos_ = 0;    // next byte to scan
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  bool started_ = false;
};

// "Content-Length: N" headers (others ignored), a blank line, then N bytes.
class ContentLengthReader final : public MessageReader {
 public:
  explicit ContentLengthReader(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  base::Result<std::optional<std::string>> Next() override {
    std::optional<uint64_t> length;
    bool any = false;
    for (;;) {
      auto line = Line();
      if (!line) return base::Fail(line.error());
      if (!*line) {
        if (!any) return std::optional<std::string>();
        return base::Failf("unexpected end of stream in a frame header");
      }
      any = true;
      const std::string& l = **line;
      if (l.empty()) break;
      auto colon = l.find(':');
      if (colon == std::string::npos) return base::Failf("invalid frame header line {:?}", l);
      std::string name = l.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name != "content-length") continue;
      std::string value = l.substr(colon + 1);
      size_t b = value.find_first_not_of(' ');
      size_t e = value.find_last_not_of(' ');
      if (b == std::string::npos) return base::Failf("invalid Content-Length {:?}", value);
      value = value.substr(b, e - b + 1);
      uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || n > kMaxMessage) return base::Failf("invalid Content-Length {:?}", value);
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      length = n;
    }
    if (!length) return base::Failf("missing Content-Length header");
    if (*length > kMaxMessage) return base::Failf("message larger than {} bytes", kMaxMessage);
    while (buf_.size() - pos_ < *length) {
      auto more = Fill();
      if (!more) return base::Fail(more.error());
      if (!*more) return base::Failf("unexpected end of stream in a frame body");
    }
    std::string body = buf_.substr(pos_, *length);
    pos_ += *length;
    return std::optional<std::string>(std::move(body));
  }

 private:
  // False at the end of the stream.
  base::Result<bool> Fill() {
    auto chunk = conn_->Read();
    if (!chunk) return base::Fail(chunk.error());
    if (chunk->empty()) return false;
    buf_.erase(0, pos_);
    pos_ = 0;
    buf_ += *chunk;
    return true;
  }

  // A header line without its CR LF; nullopt at the end of the stream before any byte of it.
  base::Result<std::optional<std::string>> Line() {
    for (;;) {
      auto nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      if (buf_.size() - pos_ > 64 * 1024) return base::Failf("frame header line too long");
      auto more = Fill();
      if (!more) return base::Fail(more.error());
      if (!*more) {
        if (pos_ == buf_.size()) return std::optional<std::string>();
        return base::Failf("unexpected end of stream in a frame header");
      }
    }
  }

  std::shared_ptr<Connection> conn_;
  std::string buf_;
  size_t pos_ = 0;
};

}  // namespace

std::shared_ptr<ReadCloser> NewFdReader(std::shared_ptr<core::transport::FdStream> stream) {
  return std::make_shared<FdReader>(std::move(stream));
}
std::shared_ptr<WriteCloser> NewFdWriter(std::shared_ptr<core::transport::FdStream> stream) {
  return std::make_shared<FdWriter>(std::move(stream));
}

std::unique_ptr<MessageReader> NewMessageReader(int streamType, std::shared_ptr<Connection> conn) {
  if (streamType == StreamTypeVSCode) return std::make_unique<ContentLengthReader>(std::move(conn));
  return std::make_unique<PlainReader>(std::move(conn));
}

std::string FrameMessage(int streamType, std::string_view json) {
  std::string body = EscapeHtml(std::string(json));
  if (streamType == StreamTypeVSCode) return core::transport::AddJsonrpcHeader(body);
  body += '\n';
  return body;
}

}  // namespace kemor::acp_sdk::connection
