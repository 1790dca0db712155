#include "config/records/mcp_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

using namespace recjson;

void to_json(OJson& j, const MCPMarketServerItem& v) {
  j = OJson::object();
  j["marketType"] = v.MarketType;
  j["serverId"] = v.ServerId;
  j["marketUrl"] = v.MarketUrl;
  j["serverName"] = v.ServerName;
  j["serverNameEn"] = v.ServerNameEn;
  j["logoUrl"] = v.LogoUrl;
  j["author"] = v.Author;
  j["sourceUrl"] = v.SourceUrl;
  j["description"] = v.Description;
  j["descriptionEn"] = v.DescriptionEn;
  j["viewCount"] = v.ViewCount;
  j["tag"] = v.Tag;
  j["installStatus"] = v.InstallStatus;
  j["serverConfiguration"] = v.ServerConfiguration;
  j["recommend"] = v.Recommend;
}
void from_json(const Json& j, MCPMarketServerItem& v) {
  Str(j, "marketType", v.MarketType);
  Str(j, "serverId", v.ServerId);
  Str(j, "marketUrl", v.MarketUrl);
  Str(j, "serverName", v.ServerName);
  Str(j, "serverNameEn", v.ServerNameEn);
  Str(j, "logoUrl", v.LogoUrl);
  Str(j, "author", v.Author);
  Str(j, "sourceUrl", v.SourceUrl);
  Str(j, "description", v.Description);
  Str(j, "descriptionEn", v.DescriptionEn);
  Int(j, "viewCount", v.ViewCount);
  StrList(j, "tag", v.Tag);
  Str(j, "installStatus", v.InstallStatus);
  Str(j, "serverConfiguration", v.ServerConfiguration);
  Bool(j, "recommend", v.Recommend);
}

void to_json(OJson& j, const MCPMarketListRequest& v) {
  j = OJson::object();
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
  j["query"] = v.Query;
  j["categories"] = v.Categories;
}
void from_json(const Json& j, MCPMarketListRequest& v) {
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
  Str(j, "query", v.Query);
  Str(j, "categories", v.Categories);
}

void to_json(OJson& j, const MCPMarketListResult& v) {
  j = OJson::object();
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
  j["total"] = v.Total;
  j["totalPages"] = v.TotalPages;
  PutList(j, "items", v.Items);
  j["success"] = v.Success;
  j["errorCode"] = v.ErrorCode;
  j["errorMsg"] = v.ErrorMsg;
}
void from_json(const Json& j, MCPMarketListResult& v) {
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
  Int(j, "total", v.Total);
  Int(j, "totalPages", v.TotalPages);
  RecList(j, "items", v.Items);
  Bool(j, "success", v.Success);
  Int(j, "errorCode", v.ErrorCode);
  Str(j, "errorMsg", v.ErrorMsg);
}

void to_json(OJson& j, const MCPInstallRequest& v) {
  j = OJson::object();
  j["marketType"] = v.MarketType;
  j["serverId"] = v.ServerId;
  if (!v.Env.empty()) j["env"] = v.Env;
}
void from_json(const Json& j, MCPInstallRequest& v) {
  Str(j, "marketType", v.MarketType);
  Str(j, "serverId", v.ServerId);
  StrMap(j, "env", v.Env);
}

void to_json(OJson& j, const MCPInstallResult& v) {
  j = OJson::object();
  j["success"] = v.Success;
  j["errorCode"] = v.ErrorCode;
  j["errorMsg"] = v.ErrorMsg;
  if (!v.Env.empty()) j["env"] = v.Env;
}
void from_json(const Json& j, MCPInstallResult& v) {
  Bool(j, "success", v.Success);
  Int(j, "errorCode", v.ErrorCode);
  Str(j, "errorMsg", v.ErrorMsg);
  StrMap(j, "env", v.Env);
}

void to_json(OJson& j, const McpSeverListParams& v) {
  j = OJson::object();
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
}
void from_json(const Json& j, McpSeverListParams& v) {
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
}

void to_json(OJson& j, const McpSeverEditInfo& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["command"] = v.Command;
  j["args"] = v.Args;
  if (!v.Env.empty()) j["env"] = v.Env;
  j["url"] = v.Url;
  if (!v.Headers.empty()) j["headers"] = v.Headers;
  j["description"] = v.Description;
}
void from_json(const Json& j, McpSeverEditInfo& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "command", v.Command);
  StrList(j, "args", v.Args);
  StrMap(j, "env", v.Env);
  Str(j, "url", v.Url);
  StrMap(j, "headers", v.Headers);
  Str(j, "description", v.Description);
}

void to_json(OJson& j, const McpSeverEditParams& v) {
  j = OJson::object();
  {
    OJson m = OJson::object();
    for (const auto& [mk, mv] : v.McpServers) m[mk] = OJson(mv);
    j["mcpServers"] = m;
  }
}
void from_json(const Json& j, McpSeverEditParams& v) {
  RecMap(j, "mcpServers", v.McpServers);
}

void to_json(OJson& j, const McpSeverOperationParams& v) {
  j = OJson::object();
  j["action"] = v.Action;
  j["identifier"] = v.Identifier;
  if (v.Timeout != 0) j["timeout"] = v.Timeout;
}
void from_json(const Json& j, McpSeverOperationParams& v) {
  Str(j, "action", v.Action);
  Str(j, "identifier", v.Identifier);
  Int(j, "timeout", v.Timeout);
}

void to_json(OJson& j, const McpOpsResult& v) {
  j = OJson::object();
  j["success"] = v.Success;
}
void from_json(const Json& j, McpOpsResult& v) {
  Bool(j, "success", v.Success);
}

void to_json(OJson& j, const McpVerifyParams& v) {
  j = OJson::object();
  j["name"] = v.Name;
}
void from_json(const Json& j, McpVerifyParams& v) {
  Str(j, "name", v.Name);
}

void to_json(OJson& j, const GetMcpServerDetailParams& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
}
void from_json(const Json& j, GetMcpServerDetailParams& v) {
  Str(j, "identifier", v.Identifier);
}

}  // namespace kemor::config::records
