#pragma once
// Output decorators of a streamed chat answer: each keeps what has arrived, decides what of it may be
// shown and tells what is new since the last push. One decorator serves one request and is used by the
// one task that reads that request's answer stream.
#include <memory>
#include <string>
#include <utility>

namespace kemor::chat::agents::support {
class TextSmoother;
}

namespace kemor::chat {

class ChatOutputDecorator {
 public:
  virtual ~ChatOutputDecorator() = default;
  virtual void Finish() = 0;
  // The reasoning (answer) text that arrived since the last call; the whole text when it no longer
  // extends what was pushed.
  virtual std::string GetAppendReasoningText() = 0;
  virtual std::string GetAppendText() = 0;
  virtual std::string GetOutputText() = 0;
  virtual std::string GetReasoningText() = 0;
  // One output chunk; finish is set on the last call, whose text is the complete answer.
  virtual void UpdateOutputText(const std::string& text, bool finish) = 0;
  virtual void UpdateReasoningText(const std::string& text) = 0;
};

// Streams whose chunks carry the whole answer so far.
class CommonStreamChatOutputDecorator : public ChatOutputDecorator {
 public:
  void Finish() override {}
  std::string GetAppendReasoningText() override;
  std::string GetAppendText() override;
  std::string GetOutputText() override { return fullOutput_; }
  std::string GetReasoningText() override { return reasoningText_; }
  void UpdateOutputText(const std::string& text, bool finish) override;
  void UpdateReasoningText(const std::string& text) override;

 protected:
  std::string fullOutput_;
  std::string lastOutput_;
  std::string reasoningText_;
  std::string lastReasoningText_;
};

// Streams whose chunks carry only the new piece; the finishing chunk holds the complete answer.
class OpenaiStreamChatOutputDecorator : public CommonStreamChatOutputDecorator {
 public:
  void UpdateOutputText(const std::string& text, bool finish) override;
  void UpdateReasoningText(const std::string& text) override;
};

// Inline edits: the code between the answer's markers (a selection edit), or the growing prefix of the
// file with the answer's search/replace blocks applied (a full-file edit).
class InlineEditOutputDecorator : public ChatOutputDecorator {
 public:
  struct Params {
    bool fullFileEdit = false;
    std::string fileCode;
    std::string selectedCode;
    std::string startSymbol;
    std::string endSymbol;
    std::string requestId;
    // The engine paces the pushed text of a full-file edit itself.
    bool closeTypeWriter = false;
  };
  explicit InlineEditOutputDecorator(Params params);
  ~InlineEditOutputDecorator() override;

  void Finish() override {}
  std::string GetAppendReasoningText() override;
  std::string GetAppendText() override;
  std::string GetOutputText() override { return fullOutput_; }
  std::string GetReasoningText() override { return reasoningText_; }
  void UpdateOutputText(const std::string& text, bool finish) override;
  void UpdateReasoningText(const std::string& text) override;

  const std::string& GetFullAnswer() const { return modifiedFileContent_; }
  const std::string& GetValidOutput() const { return validOutput_; }
  const std::string& GetSelectedCode() const { return params_.selectedCode; }
  bool Finished() const { return finished_; }
  bool ValidFormat() const { return validFormat_; }

 private:
  void updateFullFileEdit(const std::string& answer, bool finish);
  void updateSelectionEdit(const std::string& answer, bool finish);

  Params params_;
  std::string fullOutput_;
  std::string validOutput_;
  std::string lastOutput_;
  std::string reasoningText_;
  std::string lastReasoningText_;
  std::string modifiedFileContent_;
  bool finished_ = false;
  bool validFormat_ = false;
  std::unique_ptr<agents::support::TextSmoother> textSmoother_;
};

// The last search part of the answer's search/replace blocks (empty when none closed) and the answer;
// with fixBlankLines, lines of white space inside search parts become empty, in both.
std::pair<std::string, std::string> findLastSearchBlock(const std::string& answer, bool fixBlankLines);
// The file text in front of the first occurrence of the search text; empty when it does not occur.
std::string getContentToLastSearchBlock(const std::string& lastSearch, const std::string& fileText);
// The prefix of the modified file that can be shown while the answer still arrives: up to the last
// change and the rest of its line; the whole modified file once finished.
std::string getSendModifiedText(const std::string& originalText, const std::string& modifiedText, bool finish);

}  // namespace kemor::chat
