#pragma once
// Profile page (web view) records.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/records/borrowed_records.h"

namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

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
};
void to_json(OJson& j, const WebViewParams& v);
void from_json(const Json& j, WebViewParams& v);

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
};
void to_json(OJson& j, const WebViewRenderPageParams& v);
void from_json(const Json& j, WebViewRenderPageParams& v);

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
};
void to_json(OJson& j, const WebViewConfigParams& v);
void from_json(const Json& j, WebViewConfigParams& v);

struct WebViewNotification {
  std::string NotificationId;
  std::string ErrorMsg;
};
void to_json(OJson& j, const WebViewNotification& v);
void from_json(const Json& j, WebViewNotification& v);

struct WebViewOpenUrlParams {
  std::string Url;
};
void to_json(OJson& j, const WebViewOpenUrlParams& v);
void from_json(const Json& j, WebViewOpenUrlParams& v);

struct WebViewUrlParams {
  std::string Url;
};
void to_json(OJson& j, const WebViewUrlParams& v);
void from_json(const Json& j, WebViewUrlParams& v);

struct WebViewUpdateDataPolicyParams {
  bool Agree = false;
};
void to_json(OJson& j, const WebViewUpdateDataPolicyParams& v);
void from_json(const Json& j, WebViewUpdateDataPolicyParams& v);

struct WebViewUpdateOfficialCommandEnd {
  bool Agree = false;
};
void to_json(OJson& j, const WebViewUpdateOfficialCommandEnd& v);
void from_json(const Json& j, WebViewUpdateOfficialCommandEnd& v);

struct WebViewWireRequest {
  OJson Id;
  std::string Method;
  OJson Params;
};
void to_json(OJson& j, const WebViewWireRequest& v);
void from_json(const Json& j, WebViewWireRequest& v);

struct InnerWebViewRequest : public WebViewWireRequest {
  std::string IdeType;
  std::shared_ptr<::kemor::config::records::Conn> Conn;
  std::string WorkspacePath;
  bool IsBroadCast = false;
};
void to_json(OJson& j, const InnerWebViewRequest& v);
void from_json(const Json& j, InnerWebViewRequest& v);

struct WebViewCommandJsObject {
  std::string Identifier;
  std::string NameLeft;
  std::string NameRight;
};
void to_json(OJson& j, const WebViewCommandJsObject& v);
void from_json(const Json& j, WebViewCommandJsObject& v);

struct WebViewFilterJsObject {
  bool IsConfigured = false;
  bool Enabled = false;
  bool IsScript = false;
  std::string HandleStrategy;
};
void to_json(OJson& j, const WebViewFilterJsObject& v);
void from_json(const Json& j, WebViewFilterJsObject& v);

struct WebViewCommandOrder {
  std::vector<::kemor::config::records::WebViewCommandJsObject> Commands;
  bool OfficialCommandEnd = false;
};

struct WebViewShowData {
  ::kemor::config::records::WebViewCommandOrder CommandOrder;
};

}  // namespace kemor::config::records
