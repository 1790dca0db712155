#pragma once
// Profile page (web view) records.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definition/borrowed_records.h"
#include "util/record.h"

namespace kemor::definition {

using Json = nlohmann::ordered_json;

struct WebViewParams {
  std::string FontColor;
  std::string FontColorGray;
  std::string Bg;
  std::string CardBg;
  std::string Locale;
  std::string IdeType;
  std::string WorkspacePath;
  std::string ActiveBg;
  std::string SelectBg;
  std::string MemoryId;
  std::string FocusBorder;
  std::string InputBg;
  std::string ScrollbarBg;
  std::string ScrollbarThumbBg;
  std::string McpListView;
  std::string TextLinkColor;
  std::string WidgetBorder;
  std::string WidgetShadow;
  std::string DividerColor;
  std::string McpMarketView;
  std::string TabColor;
  std::string ThemeColor;
  std::string ButtonBg;
  std::string ButtonTextColor;
  std::string ButtonHoverBg;
  std::string EditorBackground;
  std::string TooltipBgColor;
  std::string TooltipBorderColor;
  std::string PopupBgColor;
  std::string PopupBorderColor;
  std::string TooltipFontColor;
  KEMOR_FIELDS(io("fontColor", s.FontColor);
               io("fontColorGray", s.FontColorGray);
               io("bg", s.Bg);
               io("cardBg", s.CardBg);
               io("locale", s.Locale);
               io("ideType", s.IdeType);
               io("workspacePath", s.WorkspacePath);
               io("activeBg", s.ActiveBg);
               io("selectBg", s.SelectBg);
               io("memoryId", s.MemoryId);
               io("focusBorder", s.FocusBorder);
               io("inputBg", s.InputBg);
               io("scrollbarBg", s.ScrollbarBg);
               io("scrollbarThumbBg", s.ScrollbarThumbBg);
               io("mcpListView", s.McpListView);
               io("textLinkColor", s.TextLinkColor);
               io("widgetBorder", s.WidgetBorder);
               io("widgetShadow", s.WidgetShadow);
               io("dividerColor", s.DividerColor);
               io("mcpMarketView", s.McpMarketView);
               io("tabColor", s.TabColor);
               io("themeColor", s.ThemeColor);
               io("buttonBg", s.ButtonBg);
               io("buttonTextColor", s.ButtonTextColor);
               io("buttonHoverBg", s.ButtonHoverBg);
               io("editorBackground", s.EditorBackground);
               io("tooltipBgColor", s.TooltipBgColor);
               io("tooltipBorderColor", s.TooltipBorderColor);
               io("popupBgColor", s.PopupBgColor);
               io("popupBorderColor", s.PopupBorderColor);
               io("tooltipFontColor", s.TooltipFontColor);)
};
KEMOR_RECORD(WebViewParams);

struct WebViewRenderPageParams {
  std::string FontColor;
  std::string FontColorGray;
  std::string CardBg;
  std::string Bg;
  std::string Locale;
  std::string SelectBg;
  std::string ActiveBg;
  std::string FocusBorder;
  std::string InputBg;
  std::string ScrollbarBg;
  std::string ScrollbarThumbBg;
  std::string TextLinkColor;
  std::string WidgetBorder;
  std::string WidgetShadow;
  std::string DividerColor;
  std::string TabColor;
  std::string ThemeColor;
  std::string ButtonBg;
  std::string ButtonTextColor;
  std::string ButtonHoverBg;
  std::string EditorBackground;
  std::string TooltipBgColor;
  std::string TooltipBorderColor;
  std::string PopupBgColor;
  std::string PopupBorderColor;
  std::string TooltipFontColor;
  KEMOR_FIELDS(io("fontColor", s.FontColor);
               io("fontColorGray", s.FontColorGray);
               io("cardBg", s.CardBg);
               io("bg", s.Bg);
               io("locale", s.Locale);
               io("selectBg", s.SelectBg);
               io("activeBg", s.ActiveBg);
               io("focusBorder", s.FocusBorder);
               io("inputBg", s.InputBg);
               io("scrollbarBg", s.ScrollbarBg);
               io("scrollbarThumbBg", s.ScrollbarThumbBg);
               io("textLinkColor", s.TextLinkColor);
               io("widgetBorder", s.WidgetBorder);
               io("widgetShadow", s.WidgetShadow);
               io("dividerColor", s.DividerColor);
               io("tabColor", s.TabColor);
               io("themeColor", s.ThemeColor);
               io("buttonBg", s.ButtonBg);
               io("buttonTextColor", s.ButtonTextColor);
               io("buttonHoverBg", s.ButtonHoverBg);
               io("editorBackground", s.EditorBackground);
               io("tooltipBgColor", s.TooltipBgColor);
               io("tooltipBorderColor", s.TooltipBorderColor);
               io("popupBgColor", s.PopupBgColor);
               io("popupBorderColor", s.PopupBorderColor);
               io("tooltipFontColor", s.TooltipFontColor);)
};
KEMOR_RECORD(WebViewRenderPageParams);

struct WebViewConfigParams {
  std::string State;
  int ProfileWebsocketPort = 0;
  bool IsSelectAccount = false;
  int ErrorCode = 0;
  std::string ErrorMessage;
  int ErrorMessageCode = 0;
  std::string UserInfo;
  bool OnPremise = false;
  std::string UserName;
  std::string UserId;
  std::string OrgName;
  bool PolicyAgreed = false;
  std::string UserAvatar;
  std::string ResourceVersion;
  std::string UiKitVersion;
  std::string ChatFilter;
  std::string CompletionFilter;
  std::string PostChatFilter;
  std::string PostCompletionFilter;
  bool OfficialCommandsEnd = false;
  std::string Commands;
  std::string RegionEnv;
  int MemoryCount = 0;
  std::string WorkspacePath;
  std::string McpDocsUrl;
  std::string McpConfigOverview;
  int ProjectRuleCount = 0;
  bool IsPrivacyPolicyModifiable = false;
  std::string UserTag;
  std::string RoleName;
  KEMOR_FIELDS(io("state", s.State);
               io("profile_websocket_port", s.ProfileWebsocketPort);
               io("is_select_account", s.IsSelectAccount);
               io("error_code", s.ErrorCode);
               io("error_message", s.ErrorMessage);
               io("error_message_code", s.ErrorMessageCode);
               io("user_info", s.UserInfo);
               io("on_premise", s.OnPremise);
               io("user_name", s.UserName);
               io("user_id", s.UserId);
               io("org_name", s.OrgName);
               io("policy_agreed", s.PolicyAgreed);
               io("user_avatar", s.UserAvatar);
               io("resource_version", s.ResourceVersion);
               io("ui_kit_version", s.UiKitVersion);
               io("chat_filter", s.ChatFilter);
               io("completion_filter", s.CompletionFilter);
               io("post_chat_filter", s.PostChatFilter);
               io("post_completion_filter", s.PostCompletionFilter);
               io("official_commands_end", s.OfficialCommandsEnd);
               io("commands", s.Commands);
               io("region_env", s.RegionEnv);
               io("memory_count", s.MemoryCount);
               io("workspace_path", s.WorkspacePath);
               io("mcp_docs_url", s.McpDocsUrl);
               io("mcp_config_overview", s.McpConfigOverview);
               io("project_rule_count", s.ProjectRuleCount);
               io("is_privacy_policy_modifiable", s.IsPrivacyPolicyModifiable);
               io("user_tag", s.UserTag);
               io("role_name", s.RoleName);)
};
KEMOR_RECORD(WebViewConfigParams);

struct WebViewNotification {
  std::string NotificationId;
  std::string ErrorMsg;
  KEMOR_FIELDS(io("notification_id", s.NotificationId); io("error_msg", s.ErrorMsg);)
};
KEMOR_RECORD(WebViewNotification);

struct WebViewOpenUrlParams {
  std::string Url;
  KEMOR_FIELDS(io("url", s.Url);)
};
KEMOR_RECORD(WebViewOpenUrlParams);

struct WebViewUrlParams {
  std::string Url;
  KEMOR_FIELDS(io("url", s.Url);)
};
KEMOR_RECORD(WebViewUrlParams);

struct WebViewUpdateDataPolicyParams {
  bool Agree = false;
  KEMOR_FIELDS(io("agree", s.Agree);)
};
KEMOR_RECORD(WebViewUpdateDataPolicyParams);

struct WebViewUpdateOfficialCommandEnd {
  bool Agree = false;
  KEMOR_FIELDS(io("agree", s.Agree);)
};
KEMOR_RECORD(WebViewUpdateOfficialCommandEnd);

struct WebViewWireRequest {
  Json Id;
  std::string Method;
  Json Params;
  KEMOR_FIELDS(io.any("id", s.Id); io("method", s.Method); io.any("params", s.Params);)
};
KEMOR_RECORD(WebViewWireRequest);

struct InnerWebViewRequest : public WebViewWireRequest {
  std::string IdeType;
  std::shared_ptr<::kemor::definition::Conn> Conn;
  std::string WorkspacePath;
  bool IsBroadCast = false;
  KEMOR_FIELDS(io.embed(util::record::As<WebViewWireRequest>(s));
               io("ideType", s.IdeType);
               io("conn", s.Conn);
               io("workspacePath", s.WorkspacePath);
               io("IsBroadCast", s.IsBroadCast);)
};
KEMOR_RECORD(InnerWebViewRequest);

struct WebViewCommandJsObject {
  std::string Identifier;
  std::string NameLeft;
  std::string NameRight;
  KEMOR_FIELDS(io("identifier", s.Identifier); io("name_left", s.NameLeft); io("name_right", s.NameRight);)
};
KEMOR_RECORD(WebViewCommandJsObject);

struct WebViewFilterJsObject {
  bool IsConfigured = false;
  bool Enabled = false;
  bool IsScript = false;
  std::string HandleStrategy;
  KEMOR_FIELDS(io("is_configured", s.IsConfigured);
               io("enabled", s.Enabled);
               io("is_script", s.IsScript);
               io("handle_strategy", s.HandleStrategy);)
};
KEMOR_RECORD(WebViewFilterJsObject);

struct WebViewCommandOrder {
  std::vector<::kemor::definition::WebViewCommandJsObject> Commands;
  bool OfficialCommandEnd = false;
};

struct WebViewShowData {
  ::kemor::definition::WebViewCommandOrder CommandOrder;
};

}  // namespace kemor::definition
