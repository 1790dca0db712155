#pragma once
// temporary: replaced by the real package (extension host context providers). Invoking a context
// provider of the extension host by its identifier.
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/records.h"

namespace kemor::extension::provider {

using ContextProviderInvoker = std::function<base::Result<std::vector<definition::ContextItem>>(
    const base::Context& ctx, const std::string& identifier, const std::string& query, const std::string& requestId,
    const std::string& payload)>;

// Installs the host's invoker (nullptr: the host is not ready).
void SetContextProviderInvoker(ContextProviderInvoker invoker);
// The provider's items; "ApiExecutor is not ready, can not execute context" before a host is installed.
base::Result<std::vector<definition::ContextItem>> InvokeContextProvider(const base::Context& ctx,
                                                                         const std::string& identifier,
                                                                         const std::string& query,
                                                                         const std::string& requestId,
                                                                         const std::string& payload);

}  // namespace kemor::extension::provider
