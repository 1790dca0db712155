#include "chat/agents/support/stream_processors.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "base/timer.h"
#include "common/logging/logging.h"
#include "definition/records.h"

namespace kemor::chat::agents::support {
namespace lg = common::logging;
namespace fs = std::filesystem;

namespace {

const std::string kContent = "content";

// Length of the UTF-8 sequence starting at s[i]; 1 for a byte that starts no valid sequence.
size_t CharLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n <= 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

std::vector<std::string> SplitChars(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = CharLen(s, i);
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = CharLen(s, i);
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += n;
  }
  return true;
}

std::string Join(std::vector<std::string>& pieces) {
  std::string out;
  for (auto& p : pieces) out += p;
  pieces.clear();
  return out;
}

std::mutex typewriterMu;  // TypewriterProcessorMapMutex
std::map<std::string, std::shared_ptr<TypewriterProcessor>>& TypewriterProcessorMap() {
  static auto* m = new std::map<std::string, std::shared_ptr<TypewriterProcessor>>();
  return *m;
}

std::mutex askApplyMu;  // askApplyProcessorMapMutex
std::map<std::string, std::shared_ptr<AskApplyWriterProcessor>>& askApplyWriterProcessorMap() {
  static auto* m = new std::map<std::string, std::shared_ptr<AskApplyWriterProcessor>>();
  return *m;
}

// The edit-block header: "```" letters "|CODE_EDIT_BLOCK|" path "\n", nothing after.
bool MatchEditBlock(std::string_view line, std::string* lang, std::string* path) {
  constexpr std::string_view kMarker = "|CODE_EDIT_BLOCK|";
  if (line.size() < 4 || line.substr(0, 3) != "```" || line.back() != '\n') return false;
  size_t i = 3;
  while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i])) && static_cast<unsigned char>(line[i]) < 0x80) ++i;
  if (i == 3 || line.substr(i, kMarker.size()) != kMarker) return false;
  std::string_view rest = line.substr(i + kMarker.size());
  rest.remove_suffix(1);
  if (rest.empty() || rest.find('\n') != std::string_view::npos) return false;
  *lang = std::string(line.substr(3, i - 3));
  *path = std::string(rest);
  return true;
}

// Lines, each with its newline; the last piece may have none (and may be empty).
std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl + 1 - start));
    start = nl + 1;
  }
}

bool Within(const fs::path& p, const fs::path& root) {
  auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// ---- text smoother ----------------------------------------------------------------------------------

TextSmoother::TextSmoother() : lastOutputTime_(base::Now()) {}

void TextSmoother::UpdateText(std::string_view text) {
  auto chars = SplitChars(text);
  if (chars.empty()) return;
  recentInputs_.push_back({base::Now(), static_cast<int64_t>(chars.size())});
  if (recentInputs_.size() > maxHistorySize_) recentInputs_.erase(recentInputs_.begin());
  for (auto& c : chars) buffer_.push_back(std::move(c));
}

int64_t TextSmoother::calculateOutputLength(base::TimePoint now) const {
  if (recentInputs_.empty()) return 1;
  auto secs = [](base::Duration d) { return std::chrono::duration<double>(d).count(); };
  double sinceInput = secs(now - recentInputs_.back().timestamp);
  double sinceOutput = outputCount_ == 0 ? 0.1 : secs(now - lastOutputTime_);
  double decay = 1.0 / (1.0 + std::pow(sinceInput / 3.0, 2));
  double rate = static_cast<double>(buffer_.size()) / 3.5;
  double expected = rate * sinceOutput * decay;
  auto len = static_cast<int64_t>(std::round(expected));
  lg::Default().Debugf(
      "timeSinceLastInput: {:.3f}, timeSinceLastOutput: {:.3f}, timeDecayFactor: {:.3f},  baseOutputRate: {:.2f}, "
      "expectedChars: {:.2f}, outputLen: {}, remainBufferLen: {}",
      sinceInput, sinceOutput, decay, rate, expected, len, buffer_.size());
  return len <= 0 ? 1 : len;
}

std::string TextSmoother::GetNextOutput() {
  if (buffer_.empty()) return "";
  auto now = base::Now();
  size_t n = std::min<size_t>(static_cast<size_t>(calculateOutputLength(now)), buffer_.size());
  std::string out;
  for (size_t i = 0; i < n; ++i) out += buffer_[i];
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  lastOutputTime_ = now;
  ++outputCount_;
  return out;
}

std::string TextSmoother::GetAndClearRemainingContent() { return Join(buffer_); }

// ---- typewriter ---------------------------------------------------------------------------------------

TypewriterProcessor::TypewriterProcessor(std::string requestId, StreamingFunc next, base::Duration interval, bool smooth)
    : Interval(interval), originalFunc_(std::move(next)), requestId_(std::move(requestId)), smoothPrint_(smooth) {
  if (smooth) textSmoother_ = std::make_unique<TextSmoother>();
}

std::shared_ptr<TypewriterProcessor> NewTypewriterProcessor(std::string requestId, StreamingFunc next) {
  return std::make_shared<TypewriterProcessor>(std::move(requestId), std::move(next), std::chrono::milliseconds(30), false);
}
std::shared_ptr<TypewriterProcessor> NewTypewriterSmoothProcessor(std::string requestId, StreamingFunc next) {
  return std::make_shared<TypewriterProcessor>(std::move(requestId), std::move(next), std::chrono::milliseconds(50), true);
}

base::Status TypewriterProcessor::ProcessStreamContent(const base::Context& ctx, const std::string& type,
                                                       std::string_view chunk) {
  std::lock_guard lock(mu_);
  if (type != kContent || chunk.empty() || isPaused_) return originalFunc_(ctx, type, chunk);
  if (!ticker_) startTypewriter(ctx);
  splitAndQueueChunk(chunk);
  return base::Ok();
}

void TypewriterProcessor::splitAndQueueChunk(std::string_view chunk) {
  if (smoothPrint_) {
    textSmoother_->UpdateText(chunk);
    return;
  }
  const size_t size = static_cast<size_t>(3 * MinChunkSize);
  if (chunk.size() <= size) {
    chunks_.emplace_back(chunk);
    return;
  }
  auto chars = SplitChars(chunk);
  if ((chars.size() + size - 1) / size < 2) {
    chunks_.emplace_back(chunk);
    return;
  }
  std::string piece;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i > 0 && i % size == 0) chunks_.push_back(std::move(piece)), piece.clear();
    piece += chars[i];
  }
  if (!piece.empty()) chunks_.push_back(std::move(piece));
}

void TypewriterProcessor::startTypewriter(const base::Context& ctx) {
  std::weak_ptr<TypewriterProcessor> weak = weak_from_this();
  ticker_ = base::Every(ctx, Interval, [weak, ctx] {
    if (auto self = weak.lock()) self->tick(ctx);
  });
}

// The piece is handed on under mu, so a flush or clean-up can never overtake a piece already popped.
void TypewriterProcessor::tick(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (!ticker_) return;
  std::string piece;
  if (!chunks_.empty()) {
    piece = std::move(chunks_.front());
    chunks_.erase(chunks_.begin());
  } else if (smoothPrint_) {
    piece = textSmoother_->GetNextOutput();
  } else {
    return;
  }
  if (auto st = originalFunc_(ctx, kContent, piece); !st) {
    lg::FromContext(ctx).Warnf("[TypewriterProcessor] Error sending chunk: {}", st.error().String());
  }
}

base::Status TypewriterProcessor::PassBehindQueued(const base::Context& ctx, const std::string& type,
                                                   std::string_view chunk) {
  std::lock_guard lock(mu_);
  bool queued = !chunks_.empty() || (smoothPrint_ && textSmoother_->HasRemaining());
  if (isPaused_ || !ticker_ || !queued) return originalFunc_(ctx, type, chunk);
  if (smoothPrint_) chunks_.push_back(textSmoother_->GetAndClearRemainingContent());
  chunks_.emplace_back(chunk);  // whole: it is not cut into characters
  return base::Ok();
}

base::Status TypewriterProcessor::FlushRemaining(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (smoothPrint_ && textSmoother_->HasRemaining()) chunks_.push_back(textSmoother_->GetAndClearRemainingContent());
  isPaused_ = true;
  if (chunks_.empty()) return base::Ok();
  return originalFunc_(ctx, kContent, Join(chunks_));
}

void TypewriterProcessor::CleanupProcessor(const base::Context& ctx) {
  std::string rest;
  {
    std::lock_guard lock(mu_);
    if (ticker_) {
      ticker_->Stop();
      ticker_.reset();
    }
    if (smoothPrint_ && textSmoother_->HasRemaining()) chunks_.push_back(textSmoother_->GetAndClearRemainingContent());
    rest = Join(chunks_);
  }
  if (rest.empty()) return;
  if (auto st = originalFunc_(ctx, kContent, rest); !st) {
    lg::FromContext(ctx).Warnf("[TypewriterProcessor] Error flushing remaining chunks: {}", st.error().String());
  }
}

StreamingFunc WrapStreamingFuncWithTypewriterProcessor(const std::string& requestId, bool smoothPrint, StreamingFunc next) {
  auto p = smoothPrint ? NewTypewriterSmoothProcessor(requestId, std::move(next)) : NewTypewriterProcessor(requestId, std::move(next));
  {
    std::lock_guard lock(typewriterMu);
    TypewriterProcessorMap()[requestId] = p;
  }
  return [p](const base::Context& ctx, const std::string& type, std::string_view chunk) {
    return p->ProcessStreamContent(ctx, type, chunk);
  };
}

base::Status FlushTypewriterProcessor(const std::string& requestId, const base::Context& ctx) {
  std::shared_ptr<TypewriterProcessor> p;
  {
    std::lock_guard lock(typewriterMu);
    auto it = TypewriterProcessorMap().find(requestId);
    if (it == TypewriterProcessorMap().end()) return base::Ok();
    p = it->second;
  }
  auto st = p->FlushRemaining(ctx);
  if (!st) lg::FromContext(ctx).Warnf("[TypewriterProcessor] Error while flushing: {}", st.error().String());
  return st;
}

void CleanupTypewriterProcessor(const base::Context& ctx, const std::string& requestId) {
  std::lock_guard lock(typewriterMu);
  auto it = TypewriterProcessorMap().find(requestId);
  if (it == TypewriterProcessorMap().end()) return;
  it->second->CleanupProcessor(ctx);
  TypewriterProcessorMap().erase(it);
}

size_t RegisteredTypewriters() {
  std::lock_guard lock(typewriterMu);
  return TypewriterProcessorMap().size();
}

// ---- ask-mode apply writer ------------------------------------------------------------------------------

AskApplyWriterProcessor::AskApplyWriterProcessor(std::string requestId, StreamingFunc next)
    : originalFunc_(std::move(next)), requestId_(std::move(requestId)) {}

std::string AskApplyWriterProcessor::rewriteHeader(const base::Context& ctx, const std::string& lang,
                                                   const std::string& path) const {
  std::vector<std::string> folders;
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace)) folders = ws->GetWorkspaceFolders();
  std::string w = folders.empty() ? "" : folders[0];
  std::vector<std::string> tries{path};
  if (!w.empty()) {
    tries.push_back((fs::path(w) / path).string());
    tries.push_back((fs::path(w).parent_path() / path).string());
  }
  std::error_code ec;
  for (const auto& t : tries) {
    if (!fs::exists(t, ec)) continue;
    // Only files inside a workspace folder may be named for applying.
    auto real = fs::weakly_canonical(fs::absolute(t, ec), ec);
    for (const auto& f : folders) {
      if (!f.empty() && Within(real, fs::weakly_canonical(fs::path(f), ec))) return "```" + lang + "|CODE_EDIT_BLOCK|" + t + "\n";
    }
    break;
  }
  lg::FromContext(ctx).Debugf("[AskApplyWriterProcessor] File {} not exist", path);
  return "```" + lang + "\n";
}

base::Status AskApplyWriterProcessor::ProcessStreamContent(const base::Context& ctx, const std::string& type,
                                                           std::string_view chunk) {
  std::lock_guard lock(mu);
  if (type != kContent || chunk.empty()) return originalFunc_(ctx, type, chunk);
  if (buffer_.empty()) {
    bool any = false;
    for (const auto& l : SplitLines(chunk)) any = any || (!l.empty() && l[0] == '`');
    if (!any) return originalFunc_(ctx, type, chunk);
  }
  buffer_.append(chunk);
  auto lines = SplitLines(buffer_);
  std::string send, hold;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& l = lines[i];
    if (!l.empty() && l.back() == '\n') {
      std::string lang, path;
      send += MatchEditBlock(l, &lang, &path) ? rewriteHeader(ctx, lang, path) : l;
      continue;
    }
    bool ticks = l.size() < 3 && l.find_first_not_of('`') == std::string::npos;
    if (ticks || l.rfind("```", 0) == 0) {
      hold += l;
    } else {
      send += l;
    }
  }
  if (send.empty()) return base::Ok();
  buffer_ = std::move(hold);
  return originalFunc_(ctx, kContent, send);
}

base::Status AskApplyWriterProcessor::FlushBuffer(const base::Context& ctx) {
  if (buffer_.empty()) return base::Ok();
  std::string text = std::move(buffer_);
  buffer_.clear();
  return originalFunc_(ctx, kContent, text);
}

void AskApplyWriterProcessor::CleanupProcessor(const base::Context& ctx) {
  std::lock_guard lock(mu);
  if (!buffer_.empty()) {
    if (auto st = FlushBuffer(ctx); !st) {
      lg::FromContext(ctx).Warnf("[AskApplyWriterProcessor] Error flushing buffer during cleanup: {}", st.error().String());
    }
  }
  buffer_.clear();
}

StreamingFunc WrapStreamingFuncWithApplyEditCodeBlockProcessor(const std::string& requestId, StreamingFunc next) {
  auto p = std::make_shared<AskApplyWriterProcessor>(requestId, next);
  size_t total = 0;
  {
    std::lock_guard lock(askApplyMu);
    askApplyWriterProcessorMap()[requestId] = p;
    total = askApplyWriterProcessorMap().size();
  }
  lg::Default().Debugf("[ask apply processor] Created processor for request: {} (total active: {})", requestId, total);
  return [p, next](const base::Context& ctx, const std::string& type, std::string_view chunk) {
    if (type != kContent || chunk.empty()) return next(ctx, type, chunk);
    return p->ProcessStreamContent(ctx, type, chunk);
  };
}

base::Status FlushAskApplyProcessor(const std::string& requestId, const base::Context& ctx) {
  std::shared_ptr<AskApplyWriterProcessor> p;
  {
    std::lock_guard lock(askApplyMu);
    auto it = askApplyWriterProcessorMap().find(requestId);
    if (it == askApplyWriterProcessorMap().end()) return base::Ok();
    p = it->second;
  }
  std::lock_guard lock(p->mu);
  auto st = p->FlushBuffer(ctx);
  if (!st) lg::FromContext(ctx).Warnf("[AskApplyWriterProcessor] Error while flushing: {}", st.error().String());
  return st;
}

void CleanupAskApplyWriterProcessor(const base::Context& ctx, const std::string& requestId) {
  std::lock_guard lock(askApplyMu);
  auto it = askApplyWriterProcessorMap().find(requestId);
  if (it == askApplyWriterProcessorMap().end()) {
    lg::FromContext(ctx).Debugf("[AskApplyWriterProcessor] No processor found to clean up for request: {}", requestId);
    return;
  }
  it->second->CleanupProcessor(ctx);
  askApplyWriterProcessorMap().erase(it);
  lg::FromContext(ctx).Debugf("[AskApplyWriterProcessor] Cleaned up processor for request: {} (remaining: {})", requestId,
                              askApplyWriterProcessorMap().size());
}

size_t RegisteredAskApplyWriters() {
  std::lock_guard lock(askApplyMu);
  return askApplyWriterProcessorMap().size();
}

// ---- chain ----------------------------------------------------------------------------------------------

StreamingFunc ProcessorChain(const std::string& requestId, bool closeTypewriter, bool smoothPrint, const std::string& mode,
                             bool askAgent, const std::string& /*sessionType*/, StreamingFunc next) {
  StreamingFunc inner = std::move(next);
  if (mode == "chat" && askAgent) inner = WrapStreamingFuncWithApplyEditCodeBlockProcessor(requestId, inner);
  StreamingFunc final_fn = inner;
  std::shared_ptr<TypewriterProcessor> typewriter;
  if (!closeTypewriter) {
    final_fn = WrapStreamingFuncWithTypewriterProcessor(requestId, smoothPrint, inner);
    std::lock_guard lock(typewriterMu);
    typewriter = TypewriterProcessorMap()[requestId];
  }
  return [inner, final_fn, requestId, typewriter](const base::Context& ctx, const std::string& type, std::string_view chunk) {
    if (type != kContent || chunk.empty()) return inner(ctx, type, chunk);
    if (!ValidUtf8(chunk)) {
      lg::FromContext(ctx).Warnf("[ProcessorChain] 无法修复UTF-8序列, requestId={}, 直接传递", requestId);
      // It skips the pacing but keeps its place behind text the typewriter still holds.
      if (typewriter) return typewriter->PassBehindQueued(ctx, type, chunk);
      return inner(ctx, type, chunk);
    }
    return final_fn(ctx, type, chunk);
  };
}

base::Status FlushProcessorChain(const base::Context& ctx, const std::string& requestId) {
  auto tw = FlushTypewriterProcessor(requestId, ctx);
  if (!tw) lg::FromContext(ctx).Warnf("[ProcessorChain] Error flushing typewriter processor: {}", tw.error().String());
  auto ap = FlushAskApplyProcessor(requestId, ctx);
  if (!ap) lg::FromContext(ctx).Warnf("[ProcessorChain] Error flushing ask apply processor: {}", ap.error().String());
  if (!tw) return tw;
  return ap;
}

void CleanupProcessorChain(const base::Context& ctx, const std::string& requestId) {
  CleanupTypewriterProcessor(ctx, requestId);
  CleanupAskApplyWriterProcessor(ctx, requestId);
}

}  // namespace kemor::chat::agents::support
