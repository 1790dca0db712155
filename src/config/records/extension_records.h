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
#include "config/records/borrowed_records.h"

namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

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
};
void to_json(OJson& j, const CodebaseIndexSetting& v);
void from_json(const Json& j, CodebaseIndexSetting& v);

struct CodebaseDisplaySetting {
  std::string WorkspacePath;
  bool IsIllegal = false;
  bool AutoIndex = false;
  std::string Progress;
  int FileNumber = 0;
};
void to_json(OJson& j, const CodebaseDisplaySetting& v);
void from_json(const Json& j, CodebaseDisplaySetting& v);

struct CodebaseSettingCommonParams {
  std::string WorkspacePath;
};
void to_json(OJson& j, const CodebaseSettingCommonParams& v);
void from_json(const Json& j, CodebaseSettingCommonParams& v);

struct UpdateStatusParams {
  std::string WorkspacePath;
  bool AutoIndex = false;
};
void to_json(OJson& j, const UpdateStatusParams& v);
void from_json(const Json& j, UpdateStatusParams& v);

struct DocumentOptions {
  int64_t MaxFileSize = 0;
  int MaxFileLineCount = 0;
  int MaxFileCount = 0;
};
void to_json(OJson& j, const DocumentOptions& v);
void from_json(const Json& j, DocumentOptions& v);

struct ContextProviderApiConfig {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
  std::string ComponentType;
  std::string SourceType;
  bool Required = false;
};
void to_json(OJson& j, const ContextProviderApiConfig& v);
void from_json(const Json& j, ContextProviderApiConfig& v);

struct ContextItemConfig {
  std::string Identifier;
  std::string ContextKey;
  bool Required = false;
};
void to_json(OJson& j, const ContextItemConfig& v);
void from_json(const Json& j, ContextItemConfig& v);

struct CommandApiConfig {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
  bool NeedClearContext = false;
  std::vector<::kemor::config::records::ContextItemConfig> RequiredContextItems;
  std::vector<::kemor::config::records::ContextProviderApiConfig> RequiredContextProviders;
};
void to_json(OJson& j, const CommandApiConfig& v);
void from_json(const Json& j, CommandApiConfig& v);

struct ExtensionApiConfig {
  std::vector<::kemor::config::records::CommandApiConfig> Commands;
  std::string CommandShowPosition;
  std::vector<std::string> CommandShowOrder;
  std::vector<::kemor::config::records::ContextProviderApiConfig> ContextProviders;
};
void to_json(OJson& j, const ExtensionApiConfig& v);
void from_json(const Json& j, ExtensionApiConfig& v);

struct ContextProviderExtraItem {
  std::string Identifier;
  std::string Name;
  std::string SourceType;
};
void to_json(OJson& j, const ContextProviderExtraItem& v);
void from_json(const Json& j, ContextProviderExtraItem& v);

struct ContextProviderSelectedItem {
  std::string Name;
  std::string Identifier;
  std::string Query;
  OJson Extra = OJson::object();
  std::string Content;
};
void to_json(OJson& j, const ContextProviderSelectedItem& v);
void from_json(const Json& j, ContextProviderSelectedItem& v);

struct ParsedContextItem : public definition::ContextItem {
  std::optional<::kemor::config::records::Document> Chunk;
};
void to_json(OJson& j, const ParsedContextItem& v);
void from_json(const Json& j, ParsedContextItem& v);

struct CustomContextProviderExtra {
  std::string Identifier;
  std::string Name;
  std::string ComponentType;
  std::string RelativePath;
  ::kemor::config::records::ContextProviderSelectedItem SelectedItem;
  std::vector<::kemor::config::records::ParsedContextItem> ParsedContextItems;
};
void to_json(OJson& j, const CustomContextProviderExtra& v);
void from_json(const Json& j, CustomContextProviderExtra& v);

struct CustomCommandExtra {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
};
void to_json(OJson& j, const CustomCommandExtra& v);
void from_json(const Json& j, CustomCommandExtra& v);

struct ComboBoxItem {
  std::string Identifier;
  std::string Name;
  std::string DisplayName;
};
void to_json(OJson& j, const ComboBoxItem& v);
void from_json(const Json& j, ComboBoxItem& v);

struct GetComboBoxItemsRequest {
  std::string RequestId;
  std::string Query;
  int64_t Page = 0;
  int64_t PageSize = 0;
};
void to_json(OJson& j, const GetComboBoxItemsRequest& v);
void from_json(const Json& j, GetComboBoxItemsRequest& v);

struct GetComboBoxItemsResponse {
  std::vector<::kemor::config::records::ComboBoxItem> ComboBoxItems;
};
void to_json(OJson& j, const GetComboBoxItemsResponse& v);
void from_json(const Json& j, GetComboBoxItemsResponse& v);

struct LoadComboboxItemsParams {
  std::string Identifier;
  std::string Query;
  std::string RequestId;
  int64_t Page = 0;
  int64_t PageSize = 0;
};
void to_json(OJson& j, const LoadComboboxItemsParams& v);
void from_json(const Json& j, LoadComboboxItemsParams& v);

struct GetContextRequest {
  std::string Query;
  std::string RequestId;
};
void to_json(OJson& j, const GetContextRequest& v);
void from_json(const Json& j, GetContextRequest& v);

struct GetContextResponse {
  std::vector<definition::ContextItem> ContextItems;
};
void to_json(OJson& j, const GetContextResponse& v);
void from_json(const Json& j, GetContextResponse& v);

struct ExecutionOptions {
  std::string RequestId;
  std::string UserInputText;
  std::string SelectedCode;
  std::vector<definition::ContextItem> AssociatedContexts;
};
void to_json(OJson& j, const ExecutionOptions& v);
void from_json(const Json& j, ExecutionOptions& v);

struct CommandOutputResult {
  std::string Prompt;
};
void to_json(OJson& j, const CommandOutputResult& v);
void from_json(const Json& j, CommandOutputResult& v);

struct ContentPayload {
  OJson Data = OJson::object();
  std::vector<definition::ContextItem> AssociatedContexts;
};
void to_json(OJson& j, const ContentPayload& v);
void from_json(const Json& j, ContentPayload& v);

struct ContentRequest {
  std::string RequestId;
  std::string Action;
  ::kemor::config::records::ContentPayload Payload;
};
void to_json(OJson& j, const ContentRequest& v);
void from_json(const Json& j, ContentRequest& v);

struct FilterItemRule {
  std::string Name;
  std::string Identifier;
};
void to_json(OJson& j, const FilterItemRule& v);
void from_json(const Json& j, FilterItemRule& v);

struct ContentResponse {
  std::string HandlePolicy;
  std::string Reason;
  ::kemor::config::records::ContentPayload Payload;
  std::vector<::kemor::config::records::FilterItemRule> HitRules;
  double FilterTime = 0;
};
void to_json(OJson& j, const ContentResponse& v);
void from_json(const Json& j, ContentResponse& v);

struct InferredResult {
  std::string Text;
};
void to_json(OJson& j, const InferredResult& v);
void from_json(const Json& j, InferredResult& v);

struct PostContentResponse {
  std::string HandlePolicy;
  std::string Reason;
  ::kemor::config::records::InferredResult ProcessedResult;
  std::vector<::kemor::config::records::FilterItemRule> HitRules;
  double FilterTime = 0;
};
void to_json(OJson& j, const PostContentResponse& v);
void from_json(const Json& j, PostContentResponse& v);

struct AIResponse {
  ::kemor::config::records::InferredResult InferredResult;
};
void to_json(OJson& j, const AIResponse& v);
void from_json(const Json& j, AIResponse& v);

struct ContextPayload {
  std::string UserInputText;
};
void to_json(OJson& j, const ContextPayload& v);
void from_json(const Json& j, ContextPayload& v);

struct ProfileData {
  std::vector<std::string> CommandShowOrder;
  bool OfficialCommandEnd = false;
};
void to_json(OJson& j, const ProfileData& v);
void from_json(const Json& j, ProfileData& v);

struct User {
  std::string Name;
  std::string Uid;
  std::string StaffId;
  std::string OrganizationId;
  std::string OrganizationName;
};
void to_json(OJson& j, const User& v);
void from_json(const Json& j, User& v);

struct SDKTool {
  std::string Hash;
  std::string IdePlatform;
  std::string IdeVersion;
  std::string PluginVersion;
  ::kemor::config::records::User User;
  std::string WorkspaceDir;
};
void to_json(OJson& j, const SDKTool& v);
void from_json(const Json& j, SDKTool& v);

}  // namespace kemor::config::records
