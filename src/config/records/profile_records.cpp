#include "config/records/profile_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

using namespace recjson;

void to_json(OJson& j, const WebViewParams& v) {
  j = OJson::object();
  j["fontColor"] = v.FontColor;
  j["fontColorGray"] = v.FontColorGray;
  j["bg"] = v.Bg;
  j["cardBg"] = v.CardBg;
  j["locale"] = v.Locale;
  j["ideType"] = v.IdeType;
  j["workspacePath"] = v.WorkspacePath;
  j["activeBg"] = v.ActiveBg;
  j["selectBg"] = v.SelectBg;
  j["memoryId"] = v.MemoryId;
  j["focusBorder"] = v.FocusBorder;
  j["inputBg"] = v.InputBg;
  j["scrollbarBg"] = v.ScrollbarBg;
  j["scrollbarThumbBg"] = v.ScrollbarThumbBg;
  j["mcpListView"] = v.McpListView;
  j["textLinkColor"] = v.TextLinkColor;
  j["widgetBorder"] = v.WidgetBorder;
  j["widgetShadow"] = v.WidgetShadow;
  j["dividerColor"] = v.DividerColor;
  j["mcpMarketView"] = v.McpMarketView;
  j["tabColor"] = v.TabColor;
  j["themeColor"] = v.ThemeColor;
  j["buttonBg"] = v.ButtonBg;
  j["buttonTextColor"] = v.ButtonTextColor;
  j["buttonHoverBg"] = v.ButtonHoverBg;
  j["editorBackground"] = v.EditorBackground;
  j["tooltipBgColor"] = v.TooltipBgColor;
  j["tooltipBorderColor"] = v.TooltipBorderColor;
  j["popupBgColor"] = v.PopupBgColor;
  j["popupBorderColor"] = v.PopupBorderColor;
  j["tooltipFontColor"] = v.TooltipFontColor;
}
void from_json(const Json& j, WebViewParams& v) {
  Str(j, "fontColor", v.FontColor);
  Str(j, "fontColorGray", v.FontColorGray);
  Str(j, "bg", v.Bg);
  Str(j, "cardBg", v.CardBg);
  Str(j, "locale", v.Locale);
  Str(j, "ideType", v.IdeType);
  Str(j, "workspacePath", v.WorkspacePath);
  Str(j, "activeBg", v.ActiveBg);
  Str(j, "selectBg", v.SelectBg);
  Str(j, "memoryId", v.MemoryId);
  Str(j, "focusBorder", v.FocusBorder);
  Str(j, "inputBg", v.InputBg);
  Str(j, "scrollbarBg", v.ScrollbarBg);
  Str(j, "scrollbarThumbBg", v.ScrollbarThumbBg);
  Str(j, "mcpListView", v.McpListView);
  Str(j, "textLinkColor", v.TextLinkColor);
  Str(j, "widgetBorder", v.WidgetBorder);
  Str(j, "widgetShadow", v.WidgetShadow);
  Str(j, "dividerColor", v.DividerColor);
  Str(j, "mcpMarketView", v.McpMarketView);
  Str(j, "tabColor", v.TabColor);
  Str(j, "themeColor", v.ThemeColor);
  Str(j, "buttonBg", v.ButtonBg);
  Str(j, "buttonTextColor", v.ButtonTextColor);
  Str(j, "buttonHoverBg", v.ButtonHoverBg);
  Str(j, "editorBackground", v.EditorBackground);
  Str(j, "tooltipBgColor", v.TooltipBgColor);
  Str(j, "tooltipBorderColor", v.TooltipBorderColor);
  Str(j, "popupBgColor", v.PopupBgColor);
  Str(j, "popupBorderColor", v.PopupBorderColor);
  Str(j, "tooltipFontColor", v.TooltipFontColor);
}

void to_json(OJson& j, const WebViewRenderPageParams& v) {
  j = OJson::object();
  j["fontColor"] = v.FontColor;
  j["fontColorGray"] = v.FontColorGray;
  j["cardBg"] = v.CardBg;
  j["bg"] = v.Bg;
  j["locale"] = v.Locale;
  j["selectBg"] = v.SelectBg;
  j["activeBg"] = v.ActiveBg;
  j["focusBorder"] = v.FocusBorder;
  j["inputBg"] = v.InputBg;
  j["scrollbarBg"] = v.ScrollbarBg;
  j["scrollbarThumbBg"] = v.ScrollbarThumbBg;
  j["textLinkColor"] = v.TextLinkColor;
  j["widgetBorder"] = v.WidgetBorder;
  j["widgetShadow"] = v.WidgetShadow;
  j["dividerColor"] = v.DividerColor;
  j["tabColor"] = v.TabColor;
  j["themeColor"] = v.ThemeColor;
  j["buttonBg"] = v.ButtonBg;
  j["buttonTextColor"] = v.ButtonTextColor;
  j["buttonHoverBg"] = v.ButtonHoverBg;
  j["editorBackground"] = v.EditorBackground;
  j["tooltipBgColor"] = v.TooltipBgColor;
  j["tooltipBorderColor"] = v.TooltipBorderColor;
  j["popupBgColor"] = v.PopupBgColor;
  j["popupBorderColor"] = v.PopupBorderColor;
  j["tooltipFontColor"] = v.TooltipFontColor;
}
void from_json(const Json& j, WebViewRenderPageParams& v) {
  Str(j, "fontColor", v.FontColor);
  Str(j, "fontColorGray", v.FontColorGray);
  Str(j, "cardBg", v.CardBg);
  Str(j, "bg", v.Bg);
  Str(j, "locale", v.Locale);
  Str(j, "selectBg", v.SelectBg);
  Str(j, "activeBg", v.ActiveBg);
  Str(j, "focusBorder", v.FocusBorder);
  Str(j, "inputBg", v.InputBg);
  Str(j, "scrollbarBg", v.ScrollbarBg);
  Str(j, "scrollbarThumbBg", v.ScrollbarThumbBg);
  Str(j, "textLinkColor", v.TextLinkColor);
  Str(j, "widgetBorder", v.WidgetBorder);
  Str(j, "widgetShadow", v.WidgetShadow);
  Str(j, "dividerColor", v.DividerColor);
  Str(j, "tabColor", v.TabColor);
  Str(j, "themeColor", v.ThemeColor);
  Str(j, "buttonBg", v.ButtonBg);
  Str(j, "buttonTextColor", v.ButtonTextColor);
  Str(j, "buttonHoverBg", v.ButtonHoverBg);
  Str(j, "editorBackground", v.EditorBackground);
  Str(j, "tooltipBgColor", v.TooltipBgColor);
  Str(j, "tooltipBorderColor", v.TooltipBorderColor);
  Str(j, "popupBgColor", v.PopupBgColor);
  Str(j, "popupBorderColor", v.PopupBorderColor);
  Str(j, "tooltipFontColor", v.TooltipFontColor);
}

void to_json(OJson& j, const WebViewConfigParams& v) {
  j = OJson::object();
  j["state"] = v.State;
  j["profile_websocket_port"] = v.ProfileWebsocketPort;
  j["is_select_account"] = v.IsSelectAccount;
  j["error_code"] = v.ErrorCode;
  j["error_message"] = v.ErrorMessage;
  j["error_message_code"] = v.ErrorMessageCode;
  j["user_info"] = v.UserInfo;
  j["on_premise"] = v.OnPremise;
  j["user_name"] = v.UserName;
  j["user_id"] = v.UserId;
  j["org_name"] = v.OrgName;
  j["policy_agreed"] = v.PolicyAgreed;
  j["user_avatar"] = v.UserAvatar;
  j["resource_version"] = v.ResourceVersion;
  j["ui_kit_version"] = v.UiKitVersion;
  j["chat_filter"] = v.ChatFilter;
  j["completion_filter"] = v.CompletionFilter;
  j["post_chat_filter"] = v.PostChatFilter;
  j["post_completion_filter"] = v.PostCompletionFilter;
  j["official_commands_end"] = v.OfficialCommandsEnd;
  j["commands"] = v.Commands;
  j["region_env"] = v.RegionEnv;
  j["memory_count"] = v.MemoryCount;
  j["workspace_path"] = v.WorkspacePath;
  j["mcp_docs_url"] = v.McpDocsUrl;
  j["mcp_config_overview"] = v.McpConfigOverview;
  j["project_rule_count"] = v.ProjectRuleCount;
  j["is_privacy_policy_modifiable"] = v.IsPrivacyPolicyModifiable;
  j["user_tag"] = v.UserTag;
  j["role_name"] = v.RoleName;
}
void from_json(const Json& j, WebViewConfigParams& v) {
  Str(j, "state", v.State);
  Int(j, "profile_websocket_port", v.ProfileWebsocketPort);
  Bool(j, "is_select_account", v.IsSelectAccount);
  Int(j, "error_code", v.ErrorCode);
  Str(j, "error_message", v.ErrorMessage);
  Int(j, "error_message_code", v.ErrorMessageCode);
  Str(j, "user_info", v.UserInfo);
  Bool(j, "on_premise", v.OnPremise);
  Str(j, "user_name", v.UserName);
  Str(j, "user_id", v.UserId);
  Str(j, "org_name", v.OrgName);
  Bool(j, "policy_agreed", v.PolicyAgreed);
  Str(j, "user_avatar", v.UserAvatar);
  Str(j, "resource_version", v.ResourceVersion);
  Str(j, "ui_kit_version", v.UiKitVersion);
  Str(j, "chat_filter", v.ChatFilter);
  Str(j, "completion_filter", v.CompletionFilter);
  Str(j, "post_chat_filter", v.PostChatFilter);
  Str(j, "post_completion_filter", v.PostCompletionFilter);
  Bool(j, "official_commands_end", v.OfficialCommandsEnd);
  Str(j, "commands", v.Commands);
  Str(j, "region_env", v.RegionEnv);
  Int(j, "memory_count", v.MemoryCount);
  Str(j, "workspace_path", v.WorkspacePath);
  Str(j, "mcp_docs_url", v.McpDocsUrl);
  Str(j, "mcp_config_overview", v.McpConfigOverview);
  Int(j, "project_rule_count", v.ProjectRuleCount);
  Bool(j, "is_privacy_policy_modifiable", v.IsPrivacyPolicyModifiable);
  Str(j, "user_tag", v.UserTag);
  Str(j, "role_name", v.RoleName);
}

void to_json(OJson& j, const WebViewNotification& v) {
  j = OJson::object();
  j["notification_id"] = v.NotificationId;
  j["error_msg"] = v.ErrorMsg;
}
void from_json(const Json& j, WebViewNotification& v) {
  Str(j, "notification_id", v.NotificationId);
  Str(j, "error_msg", v.ErrorMsg);
}

void to_json(OJson& j, const WebViewOpenUrlParams& v) {
  j = OJson::object();
  j["url"] = v.Url;
}
void from_json(const Json& j, WebViewOpenUrlParams& v) {
  Str(j, "url", v.Url);
}

void to_json(OJson& j, const WebViewUrlParams& v) {
  j = OJson::object();
  j["url"] = v.Url;
}
void from_json(const Json& j, WebViewUrlParams& v) {
  Str(j, "url", v.Url);
}

void to_json(OJson& j, const WebViewUpdateDataPolicyParams& v) {
  j = OJson::object();
  j["agree"] = v.Agree;
}
void from_json(const Json& j, WebViewUpdateDataPolicyParams& v) {
  Bool(j, "agree", v.Agree);
}

void to_json(OJson& j, const WebViewUpdateOfficialCommandEnd& v) {
  j = OJson::object();
  j["agree"] = v.Agree;
}
void from_json(const Json& j, WebViewUpdateOfficialCommandEnd& v) {
  Bool(j, "agree", v.Agree);
}

void to_json(OJson& j, const WebViewWireRequest& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["method"] = v.Method;
  j["params"] = v.Params;
}
void from_json(const Json& j, WebViewWireRequest& v) {
  Any(j, "id", v.Id);
  Str(j, "method", v.Method);
  Any(j, "params", v.Params);
}

void to_json(OJson& j, const InnerWebViewRequest& v) {
  j = OJson::object();
  Embed(j, OJson(static_cast<const WebViewWireRequest&>(v)));
  j["ideType"] = v.IdeType;
  j["conn"] = v.Conn ? OJson(*v.Conn) : OJson();
  j["workspacePath"] = v.WorkspacePath;
  j["IsBroadCast"] = v.IsBroadCast;
}
void from_json(const Json& j, InnerWebViewRequest& v) {
  from_json(j, static_cast<WebViewWireRequest&>(v));
  Str(j, "ideType", v.IdeType);
  PtrRec(j, "conn", v.Conn);
  Str(j, "workspacePath", v.WorkspacePath);
  Bool(j, "IsBroadCast", v.IsBroadCast);
}

void to_json(OJson& j, const WebViewCommandJsObject& v) {
  j = OJson::object();
  j["identifier"] = v.Identifier;
  j["name_left"] = v.NameLeft;
  j["name_right"] = v.NameRight;
}
void from_json(const Json& j, WebViewCommandJsObject& v) {
  Str(j, "identifier", v.Identifier);
  Str(j, "name_left", v.NameLeft);
  Str(j, "name_right", v.NameRight);
}

void to_json(OJson& j, const WebViewFilterJsObject& v) {
  j = OJson::object();
  j["is_configured"] = v.IsConfigured;
  j["enabled"] = v.Enabled;
  j["is_script"] = v.IsScript;
  j["handle_strategy"] = v.HandleStrategy;
}
void from_json(const Json& j, WebViewFilterJsObject& v) {
  Bool(j, "is_configured", v.IsConfigured);
  Bool(j, "enabled", v.Enabled);
  Bool(j, "is_script", v.IsScript);
  Str(j, "handle_strategy", v.HandleStrategy);
}



}  // namespace kemor::config::records
