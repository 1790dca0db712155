#include "console/cache/cache.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "config/client_cache.h"
#include "config/env_config.h"
#include "console/output/output.h"
#include "global/global.h"
#include "util/atomic_file.h"

namespace kemor::console::cache {

namespace fs = std::filesystem;
using output::Print;

namespace {

constexpr std::string_view kEmbedded =
    R"({"regionEnv":"cn","regionConfig":{"preferredCenterNode":{"region":"center","endpoint":"https://center.kemor.dev","latency":75},)"
    R"("preferredDataNodeMap":{"codebase":{"region":"https://codebase.kemor.dev","endpoint":"https://codebase.kemor.dev","latency":0}},)"
    R"("preferredInferenceNode":{"region":"api3","endpoint":"https://api3.kemor.dev","latency":89},)"
    R"("preferredNesNode":{"region":"api5","endpoint":"https://api5.kemor.dev","latency":20}},)"
    R"("notificationTime":{},"lastWorktreeCleanupTime":1772613572168})";

}  // namespace

std::string_view EmbeddedCacheJson() { return kEmbedded; }

base::Status InitCache() {
  if (EmbeddedCacheJson().empty()) return base::Ok();
  if (global::WorkDir.empty()) return base::Fail("WorkDir 未设置，无法释放 cache.json");
  fs::path target = fs::path(global::WorkDir) / "cache" / "cache.json";
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::Fail(base::Error(ec.message()).Wrap("创建缓存目录失败"));
  ::chmod(target.parent_path().c_str(), 0700);
  bool existed = fs::exists(target, ec);
  if (auto st = util::WriteFileAtomic(target.string(), EmbeddedCacheJson(), 0600); !st) {
    return base::Fail(st.error().Wrap("写入 cache.json 文件失败"));
  }
  output::Data data{{"targetPath", target.string()}};
  if (!existed) {
    Print(output::LevelSuccess, "cache", fmt::format("已释放嵌入的 cache.json 到: {}", target.string()), data);
  } else {
    Print(output::LevelInfo, "cache", fmt::format("已覆盖 cache.json: {}", target.string()), data);
  }
  return base::Ok();
}

base::Status LoadPersistentCache() {
  if (global::WorkDir.empty()) return base::Fail("WorkDir 未设置，无法加载 cache.json");
  auto manager = std::make_shared<config::PersistentCacheManager>((fs::path(global::WorkDir) / "cache" / "cache.json").string());
  config::SetPersistentCache(manager);
  if (auto st = manager->Load(); !st) return base::Fail(st.error().Wrap("加载 cache.json 失败"));
  auto rc = manager->GetRegionConfig();
  if (!rc) {
    Print(output::LevelWarning, "cache", "RegionConfig is nil after loading cache.json");
    return base::Ok();
  }
  config::SetBundledRegionConfig(*rc);
  std::string endpoint;
  if (rc->PreferredCenterNode) {
    endpoint = rc->PreferredCenterNode->Endpoint;
  } else if (rc->PreferredInferenceNode) {
    endpoint = rc->PreferredInferenceNode->Endpoint;
  }
  if (!endpoint.empty()) {
    config::EnvConfig env = config::BundledEnvConfig();
    env.Remote.BigModelEndpoint = endpoint + "/algo";
    env.Remote.MessageEncode = "1";
    env.Remote.LoginEncode = "2";
    config::SetBundledEnvConfig(env);
    Print(output::LevelInfo, "cache", fmt::format("设置 BundledEnvConfig.Remote.BigModelEndpoint: {}", env.Remote.BigModelEndpoint));
  }
  Print(output::LevelInfo, "cache", fmt::format("RegionConfig codebase endpoint: {}", rc->GetCodebaseEndpoint()));
  return base::Ok();
}

}  // namespace kemor::console::cache
