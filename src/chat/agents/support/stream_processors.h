#pragma once
// The per-request chain that answer text passes before it reaches the turn's consumer: the ask-mode
// apply writer (rewrites the headers of code blocks meant to be applied to files) and the typewriter
// (re-emits text in small pieces at a steady pace). Processors are registered under the request id so
// that the request's owner can flush them (before a tool-call block) and clean them up (turn end).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::base {
class Ticker;
}

namespace kemor::chat::agents::support {

// (context, content type, chunk): "content" is answer text, "reasoning" thinking text.
using StreamingFunc = std::function<base::Status(const base::Context&, const std::string&, std::string_view)>;

// Sizes each smooth-mode piece from how much text waits and how long ago text last arrived.
class TextSmoother {
 public:
  TextSmoother();
  void UpdateText(std::string_view text);
  std::string GetNextOutput();
  bool HasRemaining() const { return !buffer_.empty(); }
  std::string GetAndClearRemainingContent();
  // Characters to emit now.
  int64_t calculateOutputLength(base::TimePoint now) const;

 private:
  struct inputRecord {
    base::TimePoint timestamp;
    int64_t charCount = 0;
  };
  std::vector<std::string> buffer_;  // one code point (or stray byte) each
  base::TimePoint lastOutputTime_;
  int64_t outputCount_ = 0;
  std::vector<inputRecord> recentInputs_;
  size_t maxHistorySize_ = 50;
};

class TypewriterProcessor : public std::enable_shared_from_this<TypewriterProcessor> {
 public:
  TypewriterProcessor(std::string requestId, StreamingFunc next, base::Duration interval, bool smooth);
  base::Status ProcessStreamContent(const base::Context& ctx, const std::string& type, std::string_view chunk);
  base::Status FlushRemaining(const base::Context& ctx);
  // Hands a chunk on unpaced, after the pieces still queued (queued whole when there are any).
  base::Status PassBehindQueued(const base::Context& ctx, const std::string& type, std::string_view chunk);
  void CleanupProcessor(const base::Context& ctx);

  const base::Duration Interval;
  const int64_t MinChunkSize = 1;

 private:
  void splitAndQueueChunk(std::string_view chunk);
  void startTypewriter(const base::Context& ctx);
  void tick(const base::Context& ctx);

  StreamingFunc originalFunc_;
  std::string requestId_;
  std::mutex mu_;
  std::vector<std::string> chunks_;
  std::shared_ptr<base::Ticker> ticker_;
  bool isPaused_ = false;
  bool smoothPrint_ = false;
  std::unique_ptr<TextSmoother> textSmoother_;
};

std::shared_ptr<TypewriterProcessor> NewTypewriterProcessor(std::string requestId, StreamingFunc next);
std::shared_ptr<TypewriterProcessor> NewTypewriterSmoothProcessor(std::string requestId, StreamingFunc next);

StreamingFunc WrapStreamingFuncWithTypewriterProcessor(const std::string& requestId, bool smoothPrint, StreamingFunc next);
base::Status FlushTypewriterProcessor(const std::string& requestId, const base::Context& ctx);
void CleanupTypewriterProcessor(const base::Context& ctx, const std::string& requestId);

class AskApplyWriterProcessor {
 public:
  AskApplyWriterProcessor(std::string requestId, StreamingFunc next);
  base::Status ProcessStreamContent(const base::Context& ctx, const std::string& type, std::string_view chunk);
  base::Status FlushBuffer(const base::Context& ctx);  // requires mu
  void CleanupProcessor(const base::Context& ctx);
  std::mutex mu;

 private:
  std::string rewriteHeader(const base::Context& ctx, const std::string& lang, const std::string& path) const;
  StreamingFunc originalFunc_;
  std::string requestId_;
  std::string buffer_;
};

StreamingFunc WrapStreamingFuncWithApplyEditCodeBlockProcessor(const std::string& requestId, StreamingFunc next);
base::Status FlushAskApplyProcessor(const std::string& requestId, const base::Context& ctx);
void CleanupAskApplyWriterProcessor(const base::Context& ctx, const std::string& requestId);

// The chain of one request. sessionType is accepted and not used.
StreamingFunc ProcessorChain(const std::string& requestId, bool closeTypewriter, bool smoothPrint, const std::string& mode,
                             bool askAgent, const std::string& sessionType, StreamingFunc next);
base::Status FlushProcessorChain(const base::Context& ctx, const std::string& requestId);
void CleanupProcessorChain(const base::Context& ctx, const std::string& requestId);

// Number of registered processors (typewriters, apply writers).
size_t RegisteredTypewriters();
size_t RegisteredAskApplyWriters();

}  // namespace kemor::chat::agents::support
