#pragma once
// MCP server settings and MCP market records.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/record.h"


namespace kemor::definition {

using Json = nlohmann::ordered_json;

struct MCPMarketServerItem {
  std::string MarketType;
  std::string ServerId;
  std::string MarketUrl;
  std::string ServerName;
  std::string ServerNameEn;
  std::string LogoUrl;
  std::string Author;
  std::string SourceUrl;
  std::string Description;
  std::string DescriptionEn;
  int64_t ViewCount = 0;
  std::vector<std::string> Tag;
  std::string InstallStatus;
  std::string ServerConfiguration;
  bool Recommend = false;
  KEMOR_FIELDS(io("marketType", s.MarketType);
               io("serverId", s.ServerId);
               io("marketUrl", s.MarketUrl);
               io("serverName", s.ServerName);
               io("serverNameEn", s.ServerNameEn);
               io("logoUrl", s.LogoUrl);
               io("author", s.Author);
               io("sourceUrl", s.SourceUrl);
               io("description", s.Description);
               io("descriptionEn", s.DescriptionEn);
               io("viewCount", s.ViewCount);
               io("tag", s.Tag);
               io("installStatus", s.InstallStatus);
               io("serverConfiguration", s.ServerConfiguration);
               io("recommend", s.Recommend);)
};
KEMOR_RECORD(MCPMarketServerItem);

struct MCPMarketListRequest {
  int Page = 0;
  int PageSize = 0;
  std::string Query;
  std::string Categories;
  KEMOR_FIELDS(io("page", s.Page);
               io("pageSize", s.PageSize);
               io("query", s.Query);
               io("categories", s.Categories);)
};
KEMOR_RECORD(MCPMarketListRequest);

struct MCPMarketListResult {
  int Page = 0;
  int PageSize = 0;
  int Total = 0;
  int TotalPages = 0;
  std::vector<::kemor::definition::MCPMarketServerItem> Items;
  bool Success = false;
  int ErrorCode = 0;
  std::string ErrorMsg;
  KEMOR_FIELDS(io("page", s.Page);
               io("pageSize", s.PageSize);
               io("total", s.Total);
               io("totalPages", s.TotalPages);
               io("items", s.Items);
               io("success", s.Success);
               io("errorCode", s.ErrorCode);
               io("errorMsg", s.ErrorMsg);)
};
KEMOR_RECORD(MCPMarketListResult);

struct MCPInstallRequest {
  std::string MarketType;
  std::string ServerId;
  std::map<std::string, std::string> Env;
  KEMOR_FIELDS(io("marketType", s.MarketType); io("serverId", s.ServerId); io.opt("env", s.Env);)
};
KEMOR_RECORD(MCPInstallRequest);

struct MCPInstallResult {
  bool Success = false;
  int ErrorCode = 0;
  std::string ErrorMsg;
  std::map<std::string, std::string> Env;
  KEMOR_FIELDS(io("success", s.Success);
               io("errorCode", s.ErrorCode);
               io("errorMsg", s.ErrorMsg);
               io.opt("env", s.Env);)
};
KEMOR_RECORD(MCPInstallResult);

struct McpSeverListParams {
  int Page = 0;
  int PageSize = 0;
  KEMOR_FIELDS(io("page", s.Page); io("pageSize", s.PageSize);)
};
KEMOR_RECORD(McpSeverListParams);

struct McpSeverEditInfo {
  std::string Identifier;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string Url;
  std::map<std::string, std::string> Headers;
  std::string Description;
  KEMOR_FIELDS(io("identifier", s.Identifier);
               io("command", s.Command);
               io("args", s.Args);
               io.opt("env", s.Env);
               io("url", s.Url);
               io.opt("headers", s.Headers);
               io("description", s.Description);)
};
KEMOR_RECORD(McpSeverEditInfo);

struct McpSeverEditParams {
  std::map<std::string, ::kemor::definition::McpSeverEditInfo> McpServers;
  KEMOR_FIELDS(io("mcpServers", s.McpServers);)
};
KEMOR_RECORD(McpSeverEditParams);

struct McpSeverOperationParams {
  std::string Action;
  std::string Identifier;
  int Timeout = 0;
  KEMOR_FIELDS(io("action", s.Action); io("identifier", s.Identifier); io.opt("timeout", s.Timeout);)
};
KEMOR_RECORD(McpSeverOperationParams);

struct McpOpsResult {
  bool Success = false;
  KEMOR_FIELDS(io("success", s.Success);)
};
KEMOR_RECORD(McpOpsResult);

struct McpVerifyParams {
  std::string Name;
  KEMOR_FIELDS(io("name", s.Name);)
};
KEMOR_RECORD(McpVerifyParams);

struct GetMcpServerDetailParams {
  std::string Identifier;
  KEMOR_FIELDS(io("identifier", s.Identifier);)
};
KEMOR_RECORD(GetMcpServerDetailParams);

}  // namespace kemor::definition
