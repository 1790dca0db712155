#pragma once
// Which node serves a request routed by region: the chosen (or built-in) node of the path's role, as the
// region failover service saved it in the region cache.

#include <string>
#include <utility>

namespace kemor::remoting {

// Endpoint and route name of one request: route_type "infer" or "center" picks the role, otherwise the
// path's registered type does.
std::pair<std::string, std::string> routeEndpoint(const std::string& url_path, const std::string& route_type);

}  // namespace kemor::remoting
