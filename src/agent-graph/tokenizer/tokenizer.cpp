#include "agent-graph/tokenizer/tokenizer.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/logging/logging.h"

namespace kemor::agent_graph::tokenizer {

std::string ResourceDir() {
  if (const char* d = std::getenv("KEMOR_RES_DIR"); d && *d) return d;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "res";
  return (exe.parent_path() / "res").string();
}

base::Result<std::shared_ptr<const Encoding>> LoadDravoEncoding() {
  return Encoding::LoadFile((std::filesystem::path(ResourceDir()) / "cl100k_base.json").string());
}

void TokenCounter::Load() {
  std::call_once(once_, [this] {
    base::Result<std::shared_ptr<const Encoding>> enc = base::Fail("no encoding loader");
    try {
      if (loader_) enc = loader_();
    } catch (const std::exception& e) {
      enc = base::Failf("loading the encoding threw: {}", e.what());
    }
    if (enc && *enc) {
      encoding_ = std::move(*enc);
      return;
    }
    status_ = enc ? base::Fail("loader gave no encoding") : base::Fail(enc.error());
    common::logging::Errorf("init dravo tokenizer fail: {}; counting bytes / 4", status_.error());
  });
}

int64_t TokenCounter::Count(std::string_view text) {
  Load();
  if (!encoding_) return static_cast<int64_t>(text.size() / 4);
  return encoding_->Count(text);
}

base::Status TokenCounter::LoadStatus() {
  Load();
  return status_;
}

int64_t CalDravoTokenCount(std::string_view text) {
  static TokenCounter* counter = new TokenCounter(&LoadDravoEncoding);
  return counter->Count(text);
}

}  // namespace kemor::agent_graph::tokenizer
