#include "config/records/extension_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

using namespace recjson;

void to_json(OJson& j, const CodebaseIndexSetting& v) {
  j = OJson::object();
  j["autoIndex"] = v.AutoIndex;
  j["progress"] = v.Progress;
  j["fileNumber"] = v.FileNumber;
  j["userTrigger"] = v.UserTrigger;
  j["isFinished"] = v.IsFinished;
  j["isCanceled"] = v.IsCanceled;
  j["isDeleted"] = v.IsDeleted;
  j["graphProgress"] = v.GraphProgress;
  j["vectorProgress"] = v.VectorProgress;
}
void from_json(const Json& j, CodebaseIndexSetting& v) {
  Bool(j, "autoIndex", v.AutoIndex);
  Str(j, "progress", v.Progress);
  Int(j, "fileNumber", v.FileNumber);
  Bool(j, "userTrigger", v.UserTrigger);
  Bool(j, "isFinished", v.IsFinished);
  Bool(j, "isCanceled", v.IsCanceled);
  Bool(j, "isDeleted", v.IsDeleted);
  Str(j, "graphProgress", v.GraphProgress);
  Str(j, "vectorProgress", v.VectorProgress);
}

void to_json(OJson& j, const CodebaseDisplaySetting& v) {
  j = OJson::object();
  j["workspacePath"] = v.WorkspacePath;
  j["isIllegal"] = v.IsIllegal;
  j["autoIndex"] = v.AutoIndex;
  j["progress"] = v.Progress;
  j["fileNumber"] = v.FileNumber;
}
void from_json(const Json& j, CodebaseDisplaySetting& v) {
  Str(j, "workspacePath", v.WorkspacePath);
  Bool(j, "isIllegal", v.IsIllegal);
  Bool(j, "autoIndex", v.AutoIndex);
  Str(j, "progress", v.Progress);
  Int(j, "fileNumber", v.FileNumber);
}

void to_json(OJson& j, const CodebaseSettingCommonParams& v) {
  j = OJson::object();
  j["workspacePath"] = v.WorkspacePath;
}
void from_json(const Json& j, CodebaseSettingCommonParams& v) {
  Str(j, "workspacePath", v.WorkspacePath);
}

void to_json(OJson& j, const UpdateStatusParams& v) {
  j = OJson::object();
  j["workspacePath"] = v.WorkspacePath;
  j["autoIndex"] = v.AutoIndex;
}
void from_json(const Json& j, UpdateStatusParams& v) {
  Str(j, "workspacePath", v.WorkspacePath);
  Bool(j, "autoIndex", v.AutoIndex);
}

void to_json(OJson& j, const DocumentOptions& v) {
  j = OJson::object();
  j["max_file_size"] = v.MaxFileSize;
  j["max_file_line_count"] = v.MaxFileLineCount;
  j["max_file_count"] = v.MaxFileCount;
}
void from_json(const Json& j, DocumentOptions& v) {
  Int(j, "max_file_size", v.MaxFileSize);
  Int(j, "max_file_line_count", v.MaxFileLineCount);
  Int(j, "max_file_count", v.MaxFileCount);
}

void to_json(OJson& j, const ContextProviderApiConfig& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name"] = v.Name;
  j["displayName"] = v.DisplayName;
  j["componentType"] = v.ComponentType;
  j["sourceType"] = v.SourceType;
  j["required"] = v.Required;
}
void from_json(const Json& j, ContextProviderApiConfig& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name", v.Name);
  Str(j, "displayName", v.DisplayName);
  Str(j, "componentType", v.ComponentType);
  Str(j, "sourceType", v.SourceType);
  Bool(j, "required", v.Required);
}

void to_json(OJson& j, const ContextItemConfig& v) {
  j = OJson::object();
  if (!v.Identifier.empty()) j["identifier"] = v.Identifier;
  j["contextKey"] = v.ContextKey;
  j["required"] = v.Required;
}
void from_json(const Json& j, ContextItemConfig& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "contextKey", v.ContextKey);
  Bool(j, "required", v.Required);
}

void to_json(OJson& j, const CommandApiConfig& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name"] = v.Name;
  j["displayName"] = v.DisplayName;
  j["needClearContext"] = v.NeedClearContext;
  PutList(j, "requiredContextItems", v.RequiredContextItems);
  PutList(j, "requiredContextProviders", v.RequiredContextProviders);
}
void from_json(const Json& j, CommandApiConfig& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name", v.Name);
  Str(j, "displayName", v.DisplayName);
  Bool(j, "needClearContext", v.NeedClearContext);
  RecList(j, "requiredContextItems", v.RequiredContextItems);
  RecList(j, "requiredContextProviders", v.RequiredContextProviders);
}

void to_json(OJson& j, const ExtensionApiConfig& v) {
  j = OJson::object();
  PutList(j, "commands", v.Commands);
  j["commandShowPosition"] = v.CommandShowPosition;
  j["commandShowOrder"] = v.CommandShowOrder;
  PutList(j, "contextProviders", v.ContextProviders);
}
void from_json(const Json& j, ExtensionApiConfig& v) {
  RecList(j, "commands", v.Commands);
  Str(j, "commandShowPosition", v.CommandShowPosition);
  StrList(j, "commandShowOrder", v.CommandShowOrder);
  RecList(j, "contextProviders", v.ContextProviders);
}

void to_json(OJson& j, const ContextProviderExtraItem& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name"] = v.Name;
  j["sourceType"] = v.SourceType;
}
void from_json(const Json& j, ContextProviderExtraItem& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name", v.Name);
  Str(j, "sourceType", v.SourceType);
}

void to_json(OJson& j, const ContextProviderSelectedItem& v) {
  j = OJson::object();
  j["name"] = v.Name;
  j["identifier"] = v.Identifier;
  j["query"] = v.Query;
  j["extra"] = v.Extra.is_null() ? OJson::object() : v.Extra;
  j["content"] = v.Content;
}
void from_json(const Json& j, ContextProviderSelectedItem& v) {
  Str(j, "name", v.Name);
  Str(j, "identifier", v.Identifier);
  Str(j, "query", v.Query);
  Obj(j, "extra", v.Extra);
  Str(j, "content", v.Content);
}

void to_json(OJson& j, const ParsedContextItem& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::ContextItem&>(v));
  j["Chunk"] = v.Chunk ? OJson(*v.Chunk) : OJson();
}
void from_json(const Json& j, ParsedContextItem& v) {
  Base(j, static_cast<definition::ContextItem&>(v));
  OptRec(j, "Chunk", v.Chunk);
}

void to_json(OJson& j, const CustomContextProviderExtra& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name"] = v.Name;
  j["componentType"] = v.ComponentType;
  j["relativePath"] = v.RelativePath;
  j["selectedItem"] = OJson(v.SelectedItem);
  PutList(j, "parsedContextItems", v.ParsedContextItems);
}
void from_json(const Json& j, CustomContextProviderExtra& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name", v.Name);
  Str(j, "componentType", v.ComponentType);
  Str(j, "relativePath", v.RelativePath);
  Rec(j, "selectedItem", v.SelectedItem);
  RecList(j, "parsedContextItems", v.ParsedContextItems);
}

void to_json(OJson& j, const CustomCommandExtra& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name"] = v.Name;
  j["displayName"] = v.DisplayName;
}
void from_json(const Json& j, CustomCommandExtra& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name", v.Name);
  Str(j, "displayName", v.DisplayName);
}

void to_json(OJson& j, const ComboBoxItem& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name"] = v.Name;
  j["displayName"] = v.DisplayName;
}
void from_json(const Json& j, ComboBoxItem& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name", v.Name);
  Str(j, "displayName", v.DisplayName);
}

void to_json(OJson& j, const GetComboBoxItemsRequest& v) {
  j = OJson::object();
  j["requestId"] = v.RequestId;
  j["query"] = v.Query;
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
}
void from_json(const Json& j, GetComboBoxItemsRequest& v) {
  Str(j, "requestId", v.RequestId);
  Str(j, "query", v.Query);
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
}

void to_json(OJson& j, const GetComboBoxItemsResponse& v) {
  j = OJson::object();
  PutList(j, "comboBoxItems", v.ComboBoxItems);
}
void from_json(const Json& j, GetComboBoxItemsResponse& v) {
  RecList(j, "comboBoxItems", v.ComboBoxItems);
}

void to_json(OJson& j, const LoadComboboxItemsParams& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["query"] = v.Query;
  j["requestId"] = v.RequestId;
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
}
void from_json(const Json& j, LoadComboboxItemsParams& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "query", v.Query);
  Str(j, "requestId", v.RequestId);
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
}

void to_json(OJson& j, const GetContextRequest& v) {
  j = OJson::object();
  j["query"] = v.Query;
  j["requestId"] = v.RequestId;
}
void from_json(const Json& j, GetContextRequest& v) {
  Str(j, "query", v.Query);
  Str(j, "requestId", v.RequestId);
}

void to_json(OJson& j, const GetContextResponse& v) {
  j = OJson::object();
  PutList(j, "contextItems", v.ContextItems);
}
void from_json(const Json& j, GetContextResponse& v) {
  RecList(j, "contextItems", v.ContextItems);
}

void to_json(OJson& j, const ExecutionOptions& v) {
  j = OJson::object();
  j["requestId"] = v.RequestId;
  j["userInputText"] = v.UserInputText;
  j["selectedCode"] = v.SelectedCode;
  PutList(j, "associatedContexts", v.AssociatedContexts);
}
void from_json(const Json& j, ExecutionOptions& v) {
  Str(j, "requestId", v.RequestId);
  Str(j, "userInputText", v.UserInputText);
  Str(j, "selectedCode", v.SelectedCode);
  RecList(j, "associatedContexts", v.AssociatedContexts);
}

void to_json(OJson& j, const CommandOutputResult& v) {
  j = OJson::object();
  j["prompt"] = v.Prompt;
}
void from_json(const Json& j, CommandOutputResult& v) {
  Str(j, "prompt", v.Prompt);
}

void to_json(OJson& j, const ContentPayload& v) {
  j = OJson::object();
  j["data"] = v.Data.is_null() ? OJson::object() : v.Data;
  PutList(j, "associatedContexts", v.AssociatedContexts);
}
void from_json(const Json& j, ContentPayload& v) {
  Obj(j, "data", v.Data);
  RecList(j, "associatedContexts", v.AssociatedContexts);
}

void to_json(OJson& j, const ContentRequest& v) {
  j = OJson::object();
  j["requestId"] = v.RequestId;
  j["action"] = v.Action;
  j["payload"] = OJson(v.Payload);
}
void from_json(const Json& j, ContentRequest& v) {
  Str(j, "requestId", v.RequestId);
  Str(j, "action", v.Action);
  Rec(j, "payload", v.Payload);
}

void to_json(OJson& j, const FilterItemRule& v) {
  j = OJson::object();
  j["name"] = v.Name;
  j["identifier"] = v.Identifier;
}
void from_json(const Json& j, FilterItemRule& v) {
  Str(j, "name", v.Name);
  Str(j, "identifier", v.Identifier);
}

void to_json(OJson& j, const ContentResponse& v) {
  j = OJson::object();
  j["handlePolicy"] = v.HandlePolicy;
  j["reason"] = v.Reason;
  j["payload"] = OJson(v.Payload);
  PutList(j, "hitRules", v.HitRules);
  j["filterTime"] = v.FilterTime;
}
void from_json(const Json& j, ContentResponse& v) {
  Str(j, "handlePolicy", v.HandlePolicy);
  Str(j, "reason", v.Reason);
  Rec(j, "payload", v.Payload);
  RecList(j, "hitRules", v.HitRules);
  Num(j, "filterTime", v.FilterTime);
}

void to_json(OJson& j, const InferredResult& v) {
  j = OJson::object();
  j["text"] = v.Text;
}
void from_json(const Json& j, InferredResult& v) {
  Str(j, "text", v.Text);
}

void to_json(OJson& j, const PostContentResponse& v) {
  j = OJson::object();
  j["handlePolicy"] = v.HandlePolicy;
  j["reason"] = v.Reason;
  j["processedResult"] = OJson(v.ProcessedResult);
  PutList(j, "hitRules", v.HitRules);
  j["filterTime"] = v.FilterTime;
}
void from_json(const Json& j, PostContentResponse& v) {
  Str(j, "handlePolicy", v.HandlePolicy);
  Str(j, "reason", v.Reason);
  Rec(j, "processedResult", v.ProcessedResult);
  RecList(j, "hitRules", v.HitRules);
  Num(j, "filterTime", v.FilterTime);
}

void to_json(OJson& j, const AIResponse& v) {
  j = OJson::object();
  j["inferredResult"] = OJson(v.InferredResult);
}
void from_json(const Json& j, AIResponse& v) {
  Rec(j, "inferredResult", v.InferredResult);
}

void to_json(OJson& j, const ContextPayload& v) {
  j = OJson::object();
  j["userInputText"] = v.UserInputText;
}
void from_json(const Json& j, ContextPayload& v) {
  Str(j, "userInputText", v.UserInputText);
}

void to_json(OJson& j, const ProfileData& v) {
  j = OJson::object();
  j["commandShowOrder"] = v.CommandShowOrder;
  j["official_command_end"] = v.OfficialCommandEnd;
}
void from_json(const Json& j, ProfileData& v) {
  StrList(j, "commandShowOrder", v.CommandShowOrder);
  Bool(j, "official_command_end", v.OfficialCommandEnd);
}

void to_json(OJson& j, const User& v) {
  j = OJson::object();
  j["name"] = v.Name;
  j["uid"] = v.Uid;
  j["staffId"] = v.StaffId;
  j["organizationId"] = v.OrganizationId;
  j["organizationName"] = v.OrganizationName;
}
void from_json(const Json& j, User& v) {
  Str(j, "name", v.Name);
  Str(j, "uid", v.Uid);
  Str(j, "staffId", v.StaffId);
  Str(j, "organizationId", v.OrganizationId);
  Str(j, "organizationName", v.OrganizationName);
}

void to_json(OJson& j, const SDKTool& v) {
  j = OJson::object();
  j["hash"] = v.Hash;
  j["idePlatform"] = v.IdePlatform;
  j["ideVersion"] = v.IdeVersion;
  j["pluginVersion"] = v.PluginVersion;
  j["user"] = OJson(v.User);
  j["workspaceDir"] = v.WorkspaceDir;
}
void from_json(const Json& j, SDKTool& v) {
  Str(j, "hash", v.Hash);
  Str(j, "idePlatform", v.IdePlatform);
  Str(j, "ideVersion", v.IdeVersion);
  Str(j, "pluginVersion", v.PluginVersion);
  Rec(j, "user", v.User);
  Str(j, "workspaceDir", v.WorkspaceDir);
}

}  // namespace kemor::config::records
