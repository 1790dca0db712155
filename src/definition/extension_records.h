#pragma once
// Codebase settings, extension, context-provider and content-filter records.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definition/records.h"
#include "definition/borrowed_records.h"
#include "util/record.h"

namespace kemor::definition {

using Json = nlohmann::ordered_json;

struct CodebaseIndexSetting {
  bool AutoIndex = false;
  std::string Progress;
  int FileNumber = 0;
  bool UserTrigger = false;
  bool IsFinished = false;
  bool IsCanceled = false;
  bool IsDeleted = false;
  std::string GraphProgress;
  std::string VectorProgress;
  KEMOR_FIELDS(io("autoIndex", s.AutoIndex);
               io("progress", s.Progress);
               io("fileNumber", s.FileNumber);
               io("userTrigger", s.UserTrigger);
               io("isFinished", s.IsFinished);
               io("isCanceled", s.IsCanceled);
               io("isDeleted", s.IsDeleted);
               io("graphProgress", s.GraphProgress);
               io("vectorProgress", s.VectorProgress);)
};
KEMOR_RECORD(CodebaseIndexSetting);

struct CodebaseDisplaySetting {
  std::string WorkspacePath;
  bool IsIllegal = false;
  bool AutoIndex = false;
  std::string Progress;
  int FileNumber = 0;
  KEMOR_FIELDS(io("workspacePath", s.WorkspacePath);
               io("isIllegal", s.IsIllegal);
               io("autoIndex", s.AutoIndex);
               io("progress", s.Progress);
               io("fileNumber", s.FileNumber);)
};
KEMOR_RECORD(CodebaseDisplaySetting);

struct CodebaseSettingCommonParams {
  std::string WorkspacePath;
  KEMOR_FIELDS(io("workspacePath", s.WorkspacePath);)
};
KEMOR_RECORD(CodebaseSettingCommonParams);

struct UpdateStatusParams {
  std::string WorkspacePath;
  bool AutoIndex = false;
  KEMOR_FIELDS(io("workspacePath", s.WorkspacePath); io("autoIndex", s.AutoIndex);)
};
KEMOR_RECORD(UpdateStatusParams);

struct DocumentOptions {
  int64_t MaxFileSize = 0;
  int MaxFileLineCount = 0;
  int MaxFileCount = 0;
  KEMOR_FIELDS(io("max_file_size", s.MaxFileSize);
               io("max_file_line_count", s.MaxFileLineCount);
               io("max_file_count", s.MaxFileCount);)
};
KEMOR_RECORD(DocumentOptions);

struct ContextProviderApiConfig {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
  std::string ComponentType;
  std::string SourceType;
  bool Required = false;
  KEMOR_FIELDS(io("identifier", s.Identifier);
               io("name", s.Name);
               io("displayName", s.DisplayName);
               io("componentType", s.ComponentType);
               io("sourceType", s.SourceType);
               io("required", s.Required);)
};
KEMOR_RECORD(ContextProviderApiConfig);

struct ContextItemConfig {
  std::string Identifier;
  std::string ContextKey;
  bool Required = false;
  KEMOR_FIELDS(io.opt("identifier", s.Identifier);
               io("contextKey", s.ContextKey);
               io("required", s.Required);)
};
KEMOR_RECORD(ContextItemConfig);

struct CommandApiConfig {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
  bool NeedClearContext = false;
  std::vector<::kemor::definition::ContextItemConfig> RequiredContextItems;
  std::vector<::kemor::definition::ContextProviderApiConfig> RequiredContextProviders;
  std::string SystemPrompt;  // instructions added to the system prompt when the command runs
  KEMOR_FIELDS(io("identifier", s.Identifier);
               io("name", s.Name);
               io("displayName", s.DisplayName);
               io("needClearContext", s.NeedClearContext);
               io("requiredContextItems", s.RequiredContextItems);
               io("requiredContextProviders", s.RequiredContextProviders);
               io.opt("systemPrompt", s.SystemPrompt);)
};
KEMOR_RECORD(CommandApiConfig);

struct ExtensionApiConfig {
  std::vector<::kemor::definition::CommandApiConfig> Commands;
  std::string CommandShowPosition;
  std::vector<std::string> CommandShowOrder;
  std::vector<::kemor::definition::ContextProviderApiConfig> ContextProviders;
  KEMOR_FIELDS(io("commands", s.Commands);
               io("commandShowPosition", s.CommandShowPosition);
               io("commandShowOrder", s.CommandShowOrder);
               io("contextProviders", s.ContextProviders);)
};
KEMOR_RECORD(ExtensionApiConfig);

struct ContextProviderExtraItem {
  std::string Identifier;
  std::string Name;
  std::string SourceType;
  KEMOR_FIELDS(io("identifier", s.Identifier); io("name", s.Name); io("sourceType", s.SourceType);)
};
KEMOR_RECORD(ContextProviderExtraItem);

struct ContextProviderSelectedItem {
  std::string Name;
  std::string Identifier;
  std::string Query;
  Json Extra = Json::object();
  std::string Content;
  KEMOR_FIELDS(io("name", s.Name);
               io("identifier", s.Identifier);
               io("query", s.Query);
               io.object("extra", s.Extra);
               io("content", s.Content);)
};
KEMOR_RECORD(ContextProviderSelectedItem);

struct ParsedContextItem : public ContextItem {
  std::optional<::kemor::definition::Document> Chunk;
  KEMOR_FIELDS(io.embed(util::record::As<ContextItem>(s)); io("Chunk", s.Chunk);)
};
KEMOR_RECORD(ParsedContextItem);

struct CustomContextProviderExtra {
  std::string Identifier;
  std::string Name;
  std::string ComponentType;
  std::string RelativePath;
  ::kemor::definition::ContextProviderSelectedItem SelectedItem;
  std::vector<::kemor::definition::ParsedContextItem> ParsedContextItems;
  KEMOR_FIELDS(io("identifier", s.Identifier);
               io("name", s.Name);
               io("componentType", s.ComponentType);
               io("relativePath", s.RelativePath);
               io("selectedItem", s.SelectedItem);
               io("parsedContextItems", s.ParsedContextItems);)
};
KEMOR_RECORD(CustomContextProviderExtra);

struct CustomCommandExtra {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
  KEMOR_FIELDS(io("identifier", s.Identifier); io("name", s.Name); io("displayName", s.DisplayName);)
};
KEMOR_RECORD(CustomCommandExtra);

struct ComboBoxItem {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
  KEMOR_FIELDS(io("identifier", s.Identifier); io("name", s.Name); io("displayName", s.DisplayName);)
};
KEMOR_RECORD(ComboBoxItem);

struct GetComboBoxItemsRequest {
  std::string RequestId;
  std::string Query;
  int64_t Page = 0;
  int64_t PageSize = 0;
  KEMOR_FIELDS(io("requestId", s.RequestId);
               io("query", s.Query);
               io("page", s.Page);
               io("pageSize", s.PageSize);)
};
KEMOR_RECORD(GetComboBoxItemsRequest);

struct GetComboBoxItemsResponse {
  std::vector<::kemor::definition::ComboBoxItem> ComboBoxItems;
  KEMOR_FIELDS(io("comboBoxItems", s.ComboBoxItems);)
};
KEMOR_RECORD(GetComboBoxItemsResponse);

struct LoadComboboxItemsParams {
  std::string Identifier;
  std::string Query;
  std::string RequestId;
  int64_t Page = 0;
  int64_t PageSize = 0;
  KEMOR_FIELDS(io("identifier", s.Identifier);
               io("query", s.Query);
               io("requestId", s.RequestId);
               io("page", s.Page);
               io("pageSize", s.PageSize);)
};
KEMOR_RECORD(LoadComboboxItemsParams);

struct GetContextRequest {
  std::string Query;
  std::string RequestId;
  KEMOR_FIELDS(io("query", s.Query); io("requestId", s.RequestId);)
};
KEMOR_RECORD(GetContextRequest);

struct GetContextResponse {
  std::vector<ContextItem> ContextItems;
  KEMOR_FIELDS(io("contextItems", s.ContextItems);)
};
KEMOR_RECORD(GetContextResponse);

struct ExecutionOptions {
  std::string RequestId;
  std::string UserInputText;
  std::string SelectedCode;
  std::vector<ContextItem> AssociatedContexts;
  KEMOR_FIELDS(io("requestId", s.RequestId);
               io("userInputText", s.UserInputText);
               io("selectedCode", s.SelectedCode);
               io("associatedContexts", s.AssociatedContexts);)
};
KEMOR_RECORD(ExecutionOptions);

struct CommandOutputResult {
  std::string Prompt;
  KEMOR_FIELDS(io("prompt", s.Prompt);)
};
KEMOR_RECORD(CommandOutputResult);

struct ContentPayload {
  Json Data = Json::object();
  std::vector<ContextItem> AssociatedContexts;
  KEMOR_FIELDS(io.object("data", s.Data); io("associatedContexts", s.AssociatedContexts);)
};
KEMOR_RECORD(ContentPayload);

struct ContentRequest {
  std::string RequestId;
  std::string Action;
  ::kemor::definition::ContentPayload Payload;
  KEMOR_FIELDS(io("requestId", s.RequestId); io("action", s.Action); io("payload", s.Payload);)
};
KEMOR_RECORD(ContentRequest);

struct FilterItemRule {
  std::string Name;
  std::string Identifier;
  KEMOR_FIELDS(io("name", s.Name); io("identifier", s.Identifier);)
};
KEMOR_RECORD(FilterItemRule);

struct ContentResponse {
  std::string HandlePolicy;
  std::string Reason;
  ::kemor::definition::ContentPayload Payload;
  std::vector<::kemor::definition::FilterItemRule> HitRules;
  double FilterTime = 0;
  KEMOR_FIELDS(io("handlePolicy", s.HandlePolicy);
               io("reason", s.Reason);
               io("payload", s.Payload);
               io("hitRules", s.HitRules);
               io("filterTime", s.FilterTime);)
};
KEMOR_RECORD(ContentResponse);

struct InferredResult {
  std::string Text;
  KEMOR_FIELDS(io("text", s.Text);)
};
KEMOR_RECORD(InferredResult);

struct PostContentResponse {
  std::string HandlePolicy;
  std::string Reason;
  ::kemor::definition::InferredResult ProcessedResult;
  std::vector<::kemor::definition::FilterItemRule> HitRules;
  double FilterTime = 0;
  KEMOR_FIELDS(io("handlePolicy", s.HandlePolicy);
               io("reason", s.Reason);
               io("processedResult", s.ProcessedResult);
               io("hitRules", s.HitRules);
               io("filterTime", s.FilterTime);)
};
KEMOR_RECORD(PostContentResponse);

struct AIResponse {
  ::kemor::definition::InferredResult InferredResult;
  KEMOR_FIELDS(io("inferredResult", s.InferredResult);)
};
KEMOR_RECORD(AIResponse);

struct ContextPayload {
  std::string UserInputText;
  KEMOR_FIELDS(io("userInputText", s.UserInputText);)
};
KEMOR_RECORD(ContextPayload);

struct ProfileData {
  std::vector<std::string> CommandShowOrder;
  bool OfficialCommandEnd = false;
  KEMOR_FIELDS(io("commandShowOrder", s.CommandShowOrder); io("official_command_end", s.OfficialCommandEnd);)
};
KEMOR_RECORD(ProfileData);

struct User {
  std::string Name;
  std::string Uid;
  std::string StaffId;
  std::string OrganizationId;
  std::string OrganizationName;
  KEMOR_FIELDS(io("name", s.Name);
               io("uid", s.Uid);
               io("staffId", s.StaffId);
               io("organizationId", s.OrganizationId);
               io("organizationName", s.OrganizationName);)
};
KEMOR_RECORD(User);

struct SDKTool {
  std::string Hash;
  std::string IdePlatform;
  std::string IdeVersion;
  std::string PluginVersion;
  ::kemor::definition::User User;
  std::string WorkspaceDir;
  KEMOR_FIELDS(io("hash", s.Hash);
               io("idePlatform", s.IdePlatform);
               io("ideVersion", s.IdeVersion);
               io("pluginVersion", s.PluginVersion);
               io("user", s.User);
               io("workspaceDir", s.WorkspaceDir);)
};
KEMOR_RECORD(SDKTool);

}  // namespace kemor::definition
