#pragma once
// MCP server settings and MCP market records.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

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
};
void to_json(OJson& j, const MCPMarketServerItem& v);
void from_json(const Json& j, MCPMarketServerItem& v);

struct MCPMarketListRequest {
  int Page = 0;
  int PageSize = 0;
  std::string Query;
  std::string Categories;
};
void to_json(OJson& j, const MCPMarketListRequest& v);
void from_json(const Json& j, MCPMarketListRequest& v);

struct MCPMarketListResult {
  int Page = 0;
  int PageSize = 0;
  int Total = 0;
  int TotalPages = 0;
  std::vector<::kemor::config::records::MCPMarketServerItem> Items;
  bool Success = false;
  int ErrorCode = 0;
  std::string ErrorMsg;
};
void to_json(OJson& j, const MCPMarketListResult& v);
void from_json(const Json& j, MCPMarketListResult& v);

struct MCPInstallRequest {
  std::string MarketType;
  std::string ServerId;
  std::map<std::string, std::string> Env;
};
void to_json(OJson& j, const MCPInstallRequest& v);
void from_json(const Json& j, MCPInstallRequest& v);

struct MCPInstallResult {
  bool Success = false;
  int ErrorCode = 0;
  std::string ErrorMsg;
  std::map<std::string, std::string> Env;
};
void to_json(OJson& j, const MCPInstallResult& v);
void from_json(const Json& j, MCPInstallResult& v);

struct McpSeverListParams {
  int Page = 0;
  int PageSize = 0;
};
void to_json(OJson& j, const McpSeverListParams& v);
void from_json(const Json& j, McpSeverListParams& v);

struct McpSeverEditInfo {
  std::string Identifier;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string Url;
  std::map<std::string, std::string> Headers;
  std::string Description;
};
void to_json(OJson& j, const McpSeverEditInfo& v);
void from_json(const Json& j, McpSeverEditInfo& v);

struct McpSeverEditParams {
  std::map<std::string, ::kemor::config::records::McpSeverEditInfo> McpServers;
};
void to_json(OJson& j, const McpSeverEditParams& v);
void from_json(const Json& j, McpSeverEditParams& v);

struct McpSeverOperationParams {
  std::string Action;
  std::string Identifier;
  int Timeout = 0;
};
void to_json(OJson& j, const McpSeverOperationParams& v);
void from_json(const Json& j, McpSeverOperationParams& v);

struct McpOpsResult {
  bool Success = false;
};
void to_json(OJson& j, const McpOpsResult& v);
void from_json(const Json& j, McpOpsResult& v);

struct McpVerifyParams {
  std::string Name;
};
void to_json(OJson& j, const McpVerifyParams& v);
void from_json(const Json& j, McpVerifyParams& v);

struct GetMcpServerDetailParams {
  std::string Identifier;
};
void to_json(OJson& j, const GetMcpServerDetailParams& v);
void from_json(const Json& j, GetMcpServerDetailParams& v);

}  // namespace kemor::config::records
