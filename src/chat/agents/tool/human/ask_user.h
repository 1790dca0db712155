#pragma once
// Questions to the user: ask_user sends one free question and does not wait; ask_user_question asks
// multiple-choice questions as a confirmable tool whose answers arrive in the approval's metadata
// (extra value "confirm_meta_data", a map of texts whose "answer" holds {"question-<i>": answer}).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/common/confirmable.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::human {

namespace kit = ::kemor::agent_graph::tool;

struct AskUserConfig {};
struct AskUserQuestionConfig {};

struct AskUserRequest {
  std::string Question;
  KEMOR_FIELDS(io("question", s.Question);)
};
KEMOR_RECORD(AskUserRequest);

struct AskUserResponse {
  std::string Question;
  KEMOR_FIELDS(io("question", s.Question);)
};
KEMOR_RECORD(AskUserResponse);

struct QuestionOption {
  std::string Label;
  std::string Description;
  KEMOR_FIELDS(io("label", s.Label); io("description", s.Description);)
};
KEMOR_RECORD(QuestionOption);

struct Question {
  std::string Text;
  std::string Header;
  std::vector<QuestionOption> Options;
  bool MultiSelect = false;
  KEMOR_FIELDS(io("question", s.Text); io("header", s.Header); io("options", s.Options);
               io("multiSelect", s.MultiSelect);)
};
KEMOR_RECORD(Question);

struct UserAnswer {
  std::string Header;
  std::string Answer;
  KEMOR_FIELDS(io("header", s.Header); io("answer", s.Answer);)
};
KEMOR_RECORD(UserAnswer);

struct AskUserQuestionRequest {
  std::vector<Question> Questions;
  std::vector<UserAnswer> Answers;
  std::map<std::string, std::string> RawAnswers;
  KEMOR_FIELDS(io("questions", s.Questions); io("answers", s.Answers); io("raw_answers", s.RawAnswers);)
};
KEMOR_RECORD(AskUserQuestionRequest);

struct AskUserQuestionResponse {
  std::vector<Question> Questions;
  std::vector<UserAnswer> Answers;
  bool Approved = false;
  std::map<std::string, std::string> RawAnswers;
  bool Success = false;
  std::string Message;
  KEMOR_FIELDS(io("questions", s.Questions); io("answers", s.Answers); io("approved", s.Approved);
               io("raw_answers", s.RawAnswers); io("success", s.Success); io("message", s.Message);)
};
KEMOR_RECORD(AskUserQuestionResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewAskUserTool(const AskUserConfig& config = {});
base::Result<std::shared_ptr<kit::InvokableTool>> NewAskUserQuestionTool(const AskUserQuestionConfig& config = {});

// The answers of the metadata's "answer" for the questions, in question order, and the decoded object.
std::pair<std::vector<UserAnswer>, std::map<std::string, std::string>> ParseAnswersFromMeta(
    const std::map<std::string, std::string>& meta, const std::vector<Question>& questions);

}  // namespace kemor::chat::agents::tool::human
