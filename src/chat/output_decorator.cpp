#include "chat/output_decorator.h"

#include <string_view>
#include <vector>

#include "chat/agents/support/stream_processors.h"
#include "chat/service/search_replace.h"
#include "common/logging/logging.h"
#include "util/diff_match_patch.h"

namespace kemor::chat {

namespace decorate {

// What current adds to previous; all of current when it does not extend previous. previous moves on.
std::string AppendSince(const std::string& current, std::string& previous) {
  std::string out = current.compare(0, previous.size(), previous) == 0 && current.size() >= previous.size()
                        ? current.substr(previous.size())
                        : current;
  previous = current;
  return out;
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto ws = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace decorate

std::string CommonStreamChatOutputDecorator::GetAppendReasoningText() {
  return decorate::AppendSince(reasoningText_, lastReasoningText_);
}
std::string CommonStreamChatOutputDecorator::GetAppendText() { return decorate::AppendSince(fullOutput_, lastOutput_); }
void CommonStreamChatOutputDecorator::UpdateOutputText(const std::string& text, bool) { fullOutput_ = text; }
void CommonStreamChatOutputDecorator::UpdateReasoningText(const std::string& text) { reasoningText_ = text; }

void OpenaiStreamChatOutputDecorator::UpdateOutputText(const std::string& text, bool finish) {
  if (finish) {
    fullOutput_ = text;
  } else {
    fullOutput_ += text;
  }
}
void OpenaiStreamChatOutputDecorator::UpdateReasoningText(const std::string& text) { reasoningText_ += text; }

InlineEditOutputDecorator::InlineEditOutputDecorator(Params params)
    : params_(std::move(params)), textSmoother_(std::make_unique<agents::support::TextSmoother>()) {}
InlineEditOutputDecorator::~InlineEditOutputDecorator() = default;

std::string InlineEditOutputDecorator::GetAppendReasoningText() {
  return decorate::AppendSince(reasoningText_, lastReasoningText_);
}
void InlineEditOutputDecorator::UpdateReasoningText(const std::string& text) { reasoningText_ = text; }

void InlineEditOutputDecorator::UpdateOutputText(const std::string& text, bool finish) {
  const std::string answer = finish ? text : fullOutput_ + text;
  if (params_.fullFileEdit) {
    updateFullFileEdit(answer, finish);
  } else {
    updateSelectionEdit(answer, finish);
  }
}

void InlineEditOutputDecorator::updateFullFileEdit(const std::string& answer, bool finish) {
  fullOutput_ = answer;
  auto [lastSearch, unused] = findLastSearchBlock(answer, false);
  auto applied = service::GetApplyFullContentBySearchReplace(params_.fileCode, answer, "", params_.requestId, true);
  if (applied.err) {
    // A blank line inside a search part may be what keeps it from matching.
    auto [repairedSearch, repaired] = findLastSearchBlock(answer, true);
    lastSearch = std::move(repairedSearch);
    applied = service::GetApplyFullContentBySearchReplace(params_.fileCode, repaired, "", params_.requestId, true);
  }
  const std::string& appliedText = applied.err ? params_.fileCode : applied.content;
  if (finish) {
    modifiedFileContent_ = appliedText;
    finished_ = true;
  }
  std::string send;
  if (applied.err) {
    send = getContentToLastSearchBlock(lastSearch, params_.fileCode);
  } else {
    validFormat_ = true;
    send = getSendModifiedText(params_.fileCode, appliedText, finish);
    if (!lastSearch.empty()) {
      std::string front = getContentToLastSearchBlock(lastSearch, params_.fileCode);
      if (front.size() > send.size() && front.find(send) != std::string::npos) send = std::move(front);
    }
  }
  if (!lastOutput_.empty() && !decorate::StartsWith(send, lastOutput_)) {
    ::kemor::common::logging::Default().Debugf("output text is not incremental. sendModifiedText is:{}, lastOutput is:{}",
                                               send, lastOutput_);
    return;
  }
  validOutput_ = std::move(send);
}

void InlineEditOutputDecorator::updateSelectionEdit(const std::string& answer, bool finish) {
  const auto lines = decorate::SplitLines(answer);
  std::vector<std::string> kept;
  // The last piece may be a line still being written.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view t = decorate::Trim(lines[i]);
    if ((!params_.startSymbol.empty() && decorate::StartsWith(t, params_.startSymbol)) ||
        decorate::StartsWith(t, "```")) {
      continue;
    }
    if (!params_.endSymbol.empty() && decorate::StartsWith(t, params_.endSymbol)) {
      validFormat_ = true;
      break;
    }
    kept.push_back(lines[i]);
  }
  if (!kept.empty()) validOutput_ = decorate::Join(kept);
  if (finish) finished_ = true;
  fullOutput_ = answer;
}

std::string InlineEditOutputDecorator::GetAppendText() {
  std::string out;
  if (validOutput_.empty()) {
    // An answer that ended without a recognised format leaves the client an intact file or selection.
    if (finished_ && !validFormat_) out = params_.fullFileEdit ? modifiedFileContent_ : params_.selectedCode;
  } else {
    out = decorate::AppendSince(validOutput_, lastOutput_);
  }
  if (params_.closeTypeWriter && params_.fullFileEdit) {
    if (!out.empty()) textSmoother_->UpdateText(out);
    out = textSmoother_->GetNextOutput();
    if (finished_) out += textSmoother_->GetAndClearRemainingContent();
  }
  return out;
}

std::pair<std::string, std::string> findLastSearchBlock(const std::string& answer, bool fixBlankLines) {
  auto lines = decorate::SplitLines(answer);
  std::string lastSearch;
  std::vector<std::string> collected;
  bool inSearch = false;
  for (auto& line : lines) {
    if (decorate::StartsWith(line, "<<<<<<< SEARCH")) {
      inSearch = true;
      collected.clear();
    } else if (decorate::Trim(line) == "=======") {
      if (inSearch) lastSearch = decorate::Join(collected);
      inSearch = false;
    } else if (inSearch) {
      if (fixBlankLines && !line.empty() && decorate::Trim(line).empty()) {
        line.clear();
      }
      collected.push_back(line);
    }
  }
  return {std::move(lastSearch), fixBlankLines ? decorate::Join(lines) : answer};
}

std::string getContentToLastSearchBlock(const std::string& lastSearch, const std::string& fileText) {
  const size_t pos = fileText.find(lastSearch);
  if (pos == std::string::npos) return "";
  return fileText.substr(0, pos);
}

std::string getSendModifiedText(const std::string& originalText, const std::string& modifiedText, bool finish) {
  std::string result, pending;
  for (auto& d : ::kemor::util::dmp::DiffMainText(originalText, modifiedText)) {
    switch (d.op) {
      case ::kemor::util::dmp::Op::Equal:
        pending += d.text;
        break;
      case ::kemor::util::dmp::Op::Insert:
        result += pending;
        pending.clear();
        result += d.text;
        break;
      case ::kemor::util::dmp::Op::Delete:
        result += pending;
        pending.clear();
        break;
    }
  }
  if (finish) {
    result += pending;
    pending.clear();
  }
  if (result.size() < modifiedText.size() && (result.empty() || result.back() != '\n')) {
    result += pending.substr(0, pending.find('\n'));
  }
  return result;
}

}  // namespace kemor::chat
