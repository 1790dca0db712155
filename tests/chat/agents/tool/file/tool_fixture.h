#pragma once
// A temporary workspace with a file index in the request context, and calls of a tool by its JSON arguments.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "core/errors/errors.h"
#include "core/transport/handler/rpc/rpc.h"
#include "support/test_util.h"

namespace kemor::chat::agents::tool::testing {

namespace kit = ::kemor::agent_graph::tool;
namespace rpc = ::kemor::core::transport::handler::rpc;

class Workspace {
 public:
  Workspace() : dir_("ws"), root_(std::filesystem::canonical(dir_.Path()).string()) {
    definition::WorkspaceInfo info;
    info.WorkspaceFolders.push_back({"file://" + root_, "ws"});
    index_ = std::make_shared<rpc::standin::ProjectFileIndex>(info);
  }
  const std::string& Root() const { return root_; }
  std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  std::string Write(std::string_view rel, std::string_view content) const { return dir_.Write(rel, content); }
  void Mkdir(std::string_view rel) const { std::filesystem::create_directories(Path(rel)); }
  // A request context carrying the workspace's file index.
  base::Context Ctx(base::Context parent = base::Background()) const {
    return base::WithValue(parent, rpc::kFileIndexerKey, index_);
  }

 private:
  kemor::testing::TempDir dir_;
  std::string root_;
  std::shared_ptr<rpc::standin::ProjectFileIndex> index_;
};

// The unified error's code and message; {-1, text} for another error, {0, ""} for none.
inline std::pair<int64_t, std::string> CodeOf(const kit::InvokeResult& r) {
  if (r.ok()) return {0, ""};
  auto [e, ok] = core::errors::IsUnifiedError(*r.Err);
  if (!ok) return {-1, r.Err->String()};
  return {e->Code, e->Message};
}

inline kit::InvokeResult Call(const kit::InvokableTool& tool, const base::Context& ctx, const nlohmann::json& args) {
  auto input = std::make_shared<kit::ToolInput>();
  input->Arguments = args.dump();
  return tool.Invoke(ctx, input);
}

}  // namespace kemor::chat::agents::tool::testing
