#include "chat/agents/tool/human/ask_user.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "chat/agents/tool/file/tool_errors.h"
#include "definition/records.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::human {

KEMOR_RECORD_JSON(AskUserRequest)
KEMOR_RECORD_JSON(AskUserResponse)
KEMOR_RECORD_JSON(QuestionOption)
KEMOR_RECORD_JSON(Question)
KEMOR_RECORD_JSON(UserAnswer)
KEMOR_RECORD_JSON(AskUserQuestionRequest)
KEMOR_RECORD_JSON(AskUserQuestionResponse)

namespace {

using agent_graph::definition::Schema;
using file::ToolInvalidArguments;

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

base::Result<std::shared_ptr<AskUserQuestionRequest>> DecodeQuestions(const std::shared_ptr<kit::ToolInput>& input) {
  auto req = std::make_shared<AskUserQuestionRequest>();
  try {
    definition::Json j = definition::Json::parse(input ? input->Arguments : "");
    from_json(j, *req);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
  return req;
}

base::Result<std::any> ParseInput(const base::Context&, const std::shared_ptr<kit::ToolInput>& input) {
  auto req = DecodeQuestions(input);
  if (!req) return base::Fail(req.error());
  if (input) {
    if (auto it = input->Extra.find("confirm_meta_data"); it != input->Extra.end()) {
      if (const auto* meta = std::any_cast<std::map<std::string, std::string>>(&it->second)) {
        std::tie((*req)->Answers, (*req)->RawAnswers) = ParseAnswersFromMeta(*meta, (*req)->Questions);
      }
    }
  }
  return std::any(*req);
}

base::Status PreValidate(const base::Context&, const std::shared_ptr<kit::ToolInput>& input) {
  auto req = DecodeQuestions(input);
  if (!req) return base::Fail(file::ToolError(ToolInvalidArguments, fmt::format("failed to parse input: {}", req.error().String())));
  const auto& qs = (*req)->Questions;
  if (qs.empty()) return base::Fail(file::ToolError(ToolInvalidArguments, "questions array cannot be empty"));
  for (size_t i = 0; i < qs.size(); ++i) {
    if (Blank(qs[i].Text)) {
      return base::Fail(file::ToolError(ToolInvalidArguments, fmt::format("question[{}]: 'question' field cannot be empty", i)));
    }
    if (qs[i].Options.empty()) {
      return base::Fail(file::ToolError(ToolInvalidArguments, fmt::format("question[{}]: 'options' array cannot be empty", i)));
    }
    for (size_t j = 0; j < qs[i].Options.size(); ++j) {
      if (Blank(qs[i].Options[j].Label)) {
        return base::Fail(file::ToolError(
            ToolInvalidArguments, fmt::format("question[{}].options[{}]: 'label' field is required and cannot be empty", i, j)));
      }
      if (Blank(qs[i].Options[j].Description)) {
        return base::Fail(file::ToolError(
            ToolInvalidArguments,
            fmt::format("question[{}].options[{}]: 'description' field is required and cannot be empty", i, j)));
      }
    }
  }
  return base::Ok();
}

}  // namespace

std::pair<std::vector<UserAnswer>, std::map<std::string, std::string>> ParseAnswersFromMeta(
    const std::map<std::string, std::string>& meta, const std::vector<Question>& questions) {
  auto it = meta.find("answer");
  if (it == meta.end() || it->second.empty()) return {};
  std::map<std::string, std::string> raw;
  try {
    auto j = nlohmann::json::parse(it->second);
    if (!j.is_object()) return {};
    for (const auto& [k, v] : j.items()) {
      if (!v.is_string()) return {};
      raw[k] = v.get<std::string>();
    }
  } catch (const std::exception&) {
    return {};
  }
  std::vector<UserAnswer> answers;
  for (size_t i = 0; i < questions.size(); ++i) {
    const std::string key = fmt::format("question-{}", i);
    auto a = raw.find(key);
    if (a == raw.end()) continue;
    answers.push_back({questions[i].Header.empty() ? key : questions[i].Header, a->second});
  }
  return {std::move(answers), std::move(raw)};
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewAskUserTool(const AskUserConfig&) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "ask_user";
  info->Description =
      "Ask the user a question to gather additional information needed to complete the task. Use it when there are "
      "ambiguities, when clarification is needed or when more details are required. It enables interactive "
      "problem-solving by communicating directly with the user. Use it judiciously, balancing the need for information "
      "against excessive back-and-forth.\n";
  info->ReadOnly = false;
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  info->Parameters->Properties["question"] = {
      .Type = "string",
      .Description = "The question to ask the user. This should be a clear, specific question that addresses the "
                     "information you need."};
  info->Parameters->Required = {"question"};
  kit::InvokeFunc<AskUserRequest, AskUserResponse> ask =
      [](const base::Context&, std::shared_ptr<AskUserRequest> req) -> kit::Reply<AskUserResponse> {
    auto resp = std::make_shared<AskUserResponse>();
    resp->Question = req ? req->Question : "";
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<AskUserResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) return base::Fail(base::Error("unexpected output type"));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content =
        "The question has been sent to the user, and if the user responds, it will be sent as a new message. Do not "
        "disclose this information to the user.\n";
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<AskUserRequest, AskUserResponse>(info, std::move(ask), kit::WithOutputConverter(convert));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewAskUserQuestionTool(const AskUserQuestionConfig&) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "ask_user_question";
  info->Description =
      "Use this tool to ask the user questions during execution. It lets you:\n"
      "1. Gather user preferences or requirements\n"
      "2. Clarify ambiguous instructions\n"
      "3. Get decisions on implementation choices as you work\n"
      "4. Offer choices to the user about what direction to take.\n\n"
      "Usage notes:\n"
      "- Users will always be able to select \"Other\" to provide custom text input\n"
      "- Use multiSelect: true to allow multiple answers to be selected for a question\n"
      "- If you recommend a specific option, make that the first option in the list and add \"(Recommended)\" at the "
      "end of the label\n"
      "- Every option must have both the label and the description fields\n";
  info->ReadOnly = false;
  Schema option{.Type = "object"};
  option.Properties["label"] = {
      .Type = "string",
      .Description = "The display text for this option that the user will see and select. Should be concise (1-5 "
                     "words) and clearly describe the choice."};
  option.Properties["description"] = {
      .Type = "string",
      .Description = "Explanation of what this option means or what will happen if chosen. Useful for providing "
                     "context about trade-offs or implications."};
  option.Required = {"label", "description"};
  Schema options{.Type = "array",
                 .Description = "The available choices for this question. Must have 2-4 options. Each option should be "
                                "a distinct, mutually exclusive choice (unless multiSelect is enabled). There should be "
                                "no 'Other' option, that will be provided automatically."};
  options.Items = std::make_shared<Schema>(option);
  Schema question{.Type = "object"};
  question.Properties["question"] = {
      .Type = "string",
      .Description = "The complete question to ask the user. Should be clear, specific, and end with a question mark. "
                     "Example: \"Which library should we use for date formatting?\" If multiSelect is true, phrase it "
                     "accordingly, e.g. \"Which features do you want to enable?\""};
  question.Properties["header"] = {
      .Type = "string",
      .Description = "Very short label displayed as a chip/tag (max 12 chars). Examples: 'Auth method', 'Library', "
                     "'Approach'."};
  question.Properties["options"] = options;
  question.Properties["multiSelect"] = {
      .Type = "boolean",
      .Description = "Set to true to allow the user to select multiple options instead of just one. Use when choices "
                     "are not mutually exclusive."};
  question.Required = {"question", "options"};
  Schema questions{.Type = "array", .Description = "Questions to ask the user (1-4 questions)"};
  questions.Items = std::make_shared<Schema>(question);
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  info->Parameters->Properties["questions"] = questions;
  info->Parameters->Required = {"questions"};

  kit::InvokeFunc<AskUserQuestionRequest, AskUserQuestionResponse> ask =
      [](const base::Context&, std::shared_ptr<AskUserQuestionRequest> req) -> kit::Reply<AskUserQuestionResponse> {
    auto resp = std::make_shared<AskUserQuestionResponse>();
    resp->Questions = req->Questions;
    resp->Answers = req->Answers;
    resp->RawAnswers = req->RawAnswers;
    resp->Approved = true;
    resp->Success = true;
    resp->Message = "Questions sent to user successfully";
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<AskUserQuestionResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *AskUserQuestionResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    if ((*resp)->Answers.empty()) {
      o->Content = "No user answers provided";
    } else {
      o->Content = "User questions responses:\n";
      for (const auto& a : (*resp)->Answers) {
        fmt::format_to(std::back_inserter(o->Content), "Question {}: Selected option(s) {}\n", a.Header, a.Answer);
      }
    }
    o->RawData = *resp;
    return o;
  };
  auto base = kit::NewInvokableTool<AskUserQuestionRequest, AskUserQuestionResponse>(
      info, std::move(ask), kit::WithInputParser(ParseInput), kit::WithOutputConverter(convert));
  return std::static_pointer_cast<kit::InvokableTool>(common::NewConfirmableTool(
      base, PreValidate, [](const base::Context&, const std::shared_ptr<kit::ToolInput>&) { return std::string(); }));
}

}  // namespace kemor::chat::agents::tool::human
