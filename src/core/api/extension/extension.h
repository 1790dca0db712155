#pragma once
// extension/query and extension/contextProvider/loadComboBoxItems: the commands and context providers
// the extension host offers, and one provider's drop-down choices.
#include <vector>

#include "core/transport/handler/rpc/typed.h"
#include "definition/extension_records.h"

namespace kemor::core::api::extension {

namespace rpc = core::transport::handler::rpc;

// The drop-down choices, answered as a JSON array.
struct ComboBoxItems {
  std::vector<definition::ComboBoxItem> items;
};
void to_json(rpc::Json& j, const ComboBoxItems& v);

base::Result<definition::ExtensionApiConfig> QueryHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
// Never an error: a failure answers an empty list.
base::Result<ComboBoxItems> LoadComboBoxItemsHandler(rpc::HandlerContext& hc, definition::LoadComboboxItemsParams& p);
void InitHandlers();

}  // namespace kemor::core::api::extension
