#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

#include "auth/login_server.h"
#include "common/logging/logging.h"
#include "config/env_config.h"
#include "global/global.h"

namespace kemor::auth {
namespace lgp = common::logging;

namespace {

constexpr const char* kAssertVersion = "0.1.12";
constexpr const char* kUiKitVersion = "1.5.27";

// The result page: globals for the client script, which renders the state into #root.
constexpr std::string_view kLoginResultHtml = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<link rel="icon" href="/static/{RESOURCE_VERSION}/images/{SHORTCUT_ICON_REF}">
<title>{PRODUCT_NAME}</title>
<link rel="stylesheet" href="/static/plimsa-ui/{UI_KIT_RESOURCE_VERSION}/plimsa-ui.css">
<link rel="stylesheet" href="/static/{RESOURCE_VERSION}/index.css">
</head>
<body>
<script src="/static/libs/react-18.2.0_react-dom-18.2.0.js"></script>
<script src="/static/plimsa-ui/{UI_KIT_RESOURCE_VERSION}/plimsa-ui.js"></script>
<script>
window.product_type = '{PRODUCT_TYPE}';
window.product_name = '{PRODUCT_NAME}';
window.build_form = '{BUILD_FORM}';
window.is_select_account = {IS_SELECT_ACCOUNT};
window.on_premise = '{ON_PREMISE}' === 'true';
window.login_step = '{LOGIN_STEP}';
window.error_code = {ERROR_CODE};
window.error_msg_code = {ERROR_MESSAGE_CODE};
window.error_message = '{ERROR_MESSAGE}';
window.user_info = '{USER_INFO}';
window.user_name = '{USER_NAME}';
window.user_id = '{USER_ID}';
window.grant_account_infos = '{GRANT_ACCOUNT_INFOS}';
window.select_account_info = '{SELECT_ACCOUNT_INFO}';
window.login_url = '{LOGIN_URL}';
window.policy_agreed = {POLICY_AGREED};
window.official_commands_end = {OFFICIAL_COMMANDS_END};
window.workspace_path = {WORKSPACE_PATH};
window.state = '{STATE}';
window.profile_websocket_port = '{PROFILE_WEBSOCKET_PORT}';
</script>
<div id="root"></div>
<script src="/static/{RESOURCE_VERSION}/index.js"></script>
</body>
</html>
)HTML";

constexpr std::string_view kIndexJs = R"JS((function () {
  var zh = (navigator.language || '').indexOf('zh') === 0;
  var t = function (en, cn) { return zh ? cn : en; };
  var parse = function (s, d) { try { return JSON.parse(s); } catch (e) { return d; } };
  var user = parse(window.user_info, {});
  var grants = parse(window.grant_account_infos, []);
  var chosen = parse(window.select_account_info, {});
  var code = window.error_code, step = window.login_step;
  var titles = {
    0: step === 'select-org' && grants.length ? t('Choose an identity', '选择身份')
       : window.is_select_account ? t('Success', '成功') : t('Signed in success', '登录成功'),
    1: t('No permission', '无权限'), 2: t('Parameter invalid', '参数无效'),
    3: window.is_select_account ? t('Failed', '失败') : t('Sign-in failed', '登录失败'),
    4: t('Network went wrong', '网络异常'), 5: t('Sign-in failed', '登录失败'), 6: t('Sign-in failed', '登录失败')
  };
  var messages = {
    0: t('The user is not associated with a cloud account', '用户未关联云账号'),
    1: t('Account information save error', '账号信息保存失败'),
    2: t('Domain name cannot be resolved', '域名无法解析'),
    3: t('Error accessing to service', '访问服务出错')
  };
  var root = document.getElementById('root');
  var add = function (tag, text) { var e = document.createElement(tag); e.textContent = text; root.appendChild(e); return e; };
  add('h1', titles[code] || '');
  var name = step === 'final' && chosen.userName ? chosen.userName : (user.name || window.user_name);
  var id = step === 'final' && chosen.userId ? chosen.userId : (user.uid || window.user_id);
  if (code === 0 || code === 1 || code === 5 || code === 6) {
    add('p', t('Account: ', '账号: ') + (name || ''));
    add('p', t('Account ID: ', '账号 ID: ') + (id || ''));
    if (chosen.orgName) add('p', t('Organization: ', '组织: ') + chosen.orgName);
  }
  if (code === 3 && messages[window.error_msg_code]) add('p', messages[window.error_msg_code]);
  if (code === 0 && step === 'select-org') {
    var picked = null;
    grants.forEach(function (g) {
      var b = add('button', g.grantType === 'personal' ? t('Personal', '个人') : g.orgName);
      b.onclick = function () { picked = g; };
    });
    add('button', t('Confirm', '确认')).onclick = function () {
      if (!picked) { alert(t('Please choose one access right', '请选择一个身份')); return; }
      var q = location.search;
      location.href = '/auth/loginWithOrganization' + q + (q ? '&' : '?') + 'organizationId=' +
        encodeURIComponent(picked.orgId || '');
    };
  }
  if (!window.on_premise && window.login_url && (code === 0 || code === 1) && step === 'final') {
    var a = add('a', t('Sign in with other account', '使用其他账号登录'));
    a.href = window.login_url;
  }
})();
)JS";

constexpr std::string_view kIndexCss = "body{font-family:sans-serif;margin:48px;}h1{font-size:20px;}button{margin:4px;}\n";
constexpr std::string_view kIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#3b82f6\"/></svg>\n";
// A 1x1 transparent PNG.
constexpr unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d,
    0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

const std::map<std::string, std::string>& StaticResourceFiles() {
  static const auto* files = new std::map<std::string, std::string>{
      {"static/assertVersion", kAssertVersion},
      {"static/libs/react-18.2.0_react-dom-18.2.0.js", "/* shared libraries are loaded by the editor's web view */\n"},
      {std::string("static/plimsa-ui/") + kUiKitVersion + "/plimsa-ui.js", "window.plimsaUi = {};\n"},
      {std::string("static/plimsa-ui/") + kUiKitVersion + "/plimsa-ui.css", ":root{--plimsa-accent:#3b82f6;}\n"},
      {std::string("static/") + kAssertVersion + "/index.js", std::string(kIndexJs)},
      {std::string("static/") + kAssertVersion + "/index.css", std::string(kIndexCss)},
      {std::string("static/") + kAssertVersion + "/images/logo.svg", std::string(kIconSvg)},
      {std::string("static/") + kAssertVersion + "/images/pixel.png",
       std::string(reinterpret_cast<const char*>(kPixelPng), sizeof kPixelPng)},
  };
  return *files;
}

// Escapes a value for a quoted script string: it can neither end the string nor the script.
std::string ScriptText(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<':
        out += (i + 1 < v.size() && v[i + 1] == '/') ? "<\\" : "<";
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

}  // namespace

std::string HttpServer::loginResultPageWithStep(int msg_code, int error_code, const base::Context* ctx,
                                                LoginInfoContext info) {
  std::string login_link;
  if (ctx != nullptr) {
    auto r = PrepareLoginRequest(*ctx);
    if (!r) {
      lgp::Errorf("Failed to generate login URL: {}", r.error().String());
    } else {
      login_link = buildSwitchLoginUrl(r->LoginUrl);
    }
  }
  info.UserInfo.AuthStatus = info.AuthStatus;
  std::string user_info = "{}";
  if (!info.UserInfo.Uid.empty()) {
    LoginUserInfo shown = info.UserInfo;
    nlohmann::ordered_json j = shown;
    j.erase("securityOauthToken");
    j.erase("refreshToken");
    if (j.contains("authStatus") && j["authStatus"].is_object()) {
      j["authStatus"].erase("token");
      j["authStatus"].erase("refreshToken");
    }
    user_info = j.dump();
  }
  std::string select = "{}";
  if (info.SelectLoginAccount) select = nlohmann::ordered_json(*info.SelectLoginAccount).dump();
  std::string grants = "[]";
  if (!info.GrantAccountInfos.empty()) grants = nlohmann::ordered_json(info.GrantAccountInfos).dump();

  std::string page(kLoginResultHtml);
  const std::vector<std::pair<std::string_view, std::string>> values = {
      {"{PRODUCT_TYPE}", "kemor"},
      {"{PRODUCT_NAME}", "Kemor"},
      {"{ERROR_MESSAGE}", ""},
      {"{ERROR_CODE}", std::to_string(error_code)},
      {"{ERROR_MESSAGE_CODE}", std::to_string(msg_code)},
      {"{LOGIN_STEP}", ScriptText(info.LoginStep)},
      {"{IS_SELECT_ACCOUNT}", info.IsSelectAccount ? "true" : "false"},
      {"{ON_PREMISE}", config::OnPremiseMode() ? "true" : "false"},
      {"{BUILD_FORM}", ScriptText(global::BuildFormType)},
      {"{USER_INFO}", ScriptText(user_info)},
      {"{USER_NAME}", ScriptText(info.UserInfo.Name)},
      {"{USER_ID}", ScriptText(info.UserInfo.Uid)},
      {"{SELECT_ACCOUNT_INFO}", ScriptText(select)},
      {"{GRANT_ACCOUNT_INFOS}", ScriptText(grants)},
      {"{LOGIN_URL}", ScriptText(login_link)},
      {"{RESOURCE_VERSION}", kAssertVersion},
      {"{UI_KIT_RESOURCE_VERSION}", kUiKitVersion},
      {"{SHORTCUT_ICON_REF}", "logo.svg"},
      {"{POLICY_AGREED}", "true"},
      {"{OFFICIAL_COMMANDS_END}", "true"},
      {"{WORKSPACE_PATH}", "\"\""},
  };
  for (const auto& [key, value] : values) ReplaceAll(page, key, value);
  return page;
}

StaticResource RequestStaticResources(const std::string& uri) {
  std::string name = uri.starts_with("/static/") ? uri.substr(1) : "";
  std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  std::string ext = last.rfind('.') == std::string::npos ? "" : last.substr(last.rfind('.'));
  static const std::map<std::string, std::string> kTypes = {
      {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},                    {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                     {".ico", "image/x-icon"},
      {".woff", "font/woff"},                    {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
  };
  StaticResource out;
  auto t = kTypes.find(ext);
  out.content_type = t != kTypes.end() ? t->second : "application/json; charset=utf-8";
  const auto& files = StaticResourceFiles();
  if (auto f = files.find(name); f != files.end()) out.body = f->second;
  return out;
}

}  // namespace kemor::auth
