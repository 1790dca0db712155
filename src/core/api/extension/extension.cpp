#include "core/api/extension/extension.h"

#include "auth/user_info.h"
#include "extension/host/standin_deps.h"

namespace kemor::core::api::extension {

base::Result<definition::ExtensionApiConfig> QueryHandler(rpc::HandlerContext&, rpc::EmptyRequest&) {
  return ::kemor::extension::host::GetExtensionApiConfig();
}

void to_json(rpc::Json& j, const ComboBoxItems& v) {
  j = rpc::Json::array();
  for (const auto& item : v.items) {
    rpc::Json e;
    to_json(e, item);
    j.push_back(std::move(e));
  }
}

base::Result<ComboBoxItems> LoadComboBoxItemsHandler(rpc::HandlerContext& hc, definition::LoadComboboxItemsParams& p) {
  auto ctx = definition::WithWorkspace(hc.Ctx(), hc.Workspace);
  auto tool = ::kemor::extension::host::BuildSdkTool(ctx);
  tool.WorkspaceDir = hc.Workspace.GetWorkspaceFolder().first;
  if (auto user = ::kemor::auth::GetCachedUserInfo()) {
    tool.User.Name = user->Name;
    tool.User.Uid = user->Uid;
    tool.User.StaffId = user->StaffId;
    tool.User.OrganizationId = user->OrgId;
    tool.User.OrganizationName = user->OrgName;
  }
  auto items = ::kemor::extension::host::LoadComboBoxItems(ctx, p.Identifier, p.RequestId, p.Query, p.Page, p.PageSize, tool);
  if (!items) {
    hc.GetLogger().Errorf("Failed to load combo box items: {}", items.error().String());
    return ComboBoxItems{};
  }
  return ComboBoxItems{std::move(*items)};
}

void InitHandlers() {
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::ExtensionApiConfig>("extension/query", QueryHandler);
  rpc::RegisterTypedHandler<definition::LoadComboboxItemsParams, ComboBoxItems>(
      "extension/contextProvider/loadComboBoxItems", LoadComboBoxItemsHandler);
}

}  // namespace kemor::core::api::extension
