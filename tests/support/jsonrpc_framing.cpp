#include "support/jsonrpc_framing.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace kemor::testing {

std::string EncodeFrame(std::string_view body) {
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out.append(body);
  return out;
}

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<std::optional<std::string>> FrameDecoder::Next() {
  if (failed_) return base::Fail(*failed_);
  size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (buffer_.size() > kMaxHeaderBytes) {
      failed_ = base::Errorf("frame header longer than {} bytes", kMaxHeaderBytes);
      return base::Fail(*failed_);
    }
    return std::optional<std::string>();
  }
  std::string_view header(buffer_.data(), end);
  std::optional<size_t> length;
  while (!header.empty()) {
    size_t eol = header.find("\r\n");
    std::string_view line = header.substr(0, eol);
    header = eol == std::string_view::npos ? std::string_view() : header.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      failed_ = base::Errorf("malformed frame header line \"{}\"", std::string(line));
      return base::Fail(*failed_);
    }
    if (!IEquals(Trim(line.substr(0, colon)), "Content-Length")) continue;
    std::string_view value = Trim(line.substr(colon + 1));
    size_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) {
      failed_ = base::Errorf("bad Content-Length \"{}\"", std::string(value));
      return base::Fail(*failed_);
    }
    length = n;
  }
  if (!length) {
    failed_ = base::Error("frame header without Content-Length");
    return base::Fail(*failed_);
  }
  size_t body_start = end + 4;
  if (buffer_.size() - body_start < *length) return std::optional<std::string>();
  std::string body = buffer_.substr(body_start, *length);
  buffer_.erase(0, body_start + *length);
  return std::optional<std::string>(std::move(body));
}

}  // namespace kemor::testing
