#include "chat/chains/context_provider.h"

#include <algorithm>
#include <mutex>

#include "base/wait_group.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/util/context_transform.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/stable/stable.h"
#include "extension/provider/provider.h"
#include "global/global.h"
#include "prompt/context_detail.h"
#include "util/path_clean.h"
#include "util/utf8.h"

namespace kemor::chat::chains {

using definition::Json;

namespace {

definition::ParsedContextItem ItemOf(const definition::CustomContextProviderExtra& p) {
  definition::ParsedContextItem item;
  item.identifier = p.SelectedItem.Identifier;
  item.key = p.SelectedItem.Name;
  item.extra = p.SelectedItem.Extra.is_object() ? p.SelectedItem.Extra : Json::object();
  return item;
}

const Json* ExtraEntry(const definition::CustomContextProviderExtra& p, const char* key) {
  if (!p.SelectedItem.Extra.is_object()) return nullptr;
  auto it = p.SelectedItem.Extra.find(key);
  return it == p.SelectedItem.Extra.end() ? nullptr : &*it;
}

std::string FirstChars(const std::string& s, size_t n) {
  size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    size_t len = 1;
    (void)::kemor::util::DecodeRune(s, pos, len);
    pos += len;
    ++count;
  }
  return s.substr(0, pos);
}

}  // namespace

std::string RemoteProviderPath(const std::string& projectPath, const std::string& relativePath) {
  std::string rel = relativePath;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const std::string root = ::kemor::util::CleanPath(projectPath);
  const std::string joined = ::kemor::util::CleanPath(root + "/" + rel);
  if (joined == root || joined.starts_with(root == "/" ? root : root + "/")) return joined;
  return "";
}

base::Result<std::vector<definition::ParsedContextItem>> getContextItem(const base::Context& ctx,
                                                                        const definition::AskParams& ask,
                                                                        const definition::CustomContextProviderExtra& p) {
  const std::string query = p.ComponentType == "comboBox" ? p.SelectedItem.Identifier : "";
  std::string payload;
  if (ask.chatContext.is_object()) {
    if (auto t = ask.chatContext.find("text"); t != ask.chatContext.end() && t->is_string()) payload = t->get<std::string>();
  }
  auto items = extension::provider::InvokeContextProvider(ctx, p.Identifier, query, "", payload);
  if (!items) {
    ::kemor::common::logging::FromContext(ctx).Errorf("invoke context provider error. identifier: {}, err: {}",
                                                      p.Identifier, items.error());
    return base::Fail("invoke context provider error");
  }
  std::vector<definition::ParsedContextItem> out;
  for (auto& i : *items) {
    definition::ParsedContextItem pi;
    static_cast<definition::ContextItem&>(pi) = std::move(i);
    out.push_back(std::move(pi));
  }
  return out;
}

std::vector<definition::CustomContextProviderExtra> PrepareContextProviderExtras(const base::Context& ctx,
                                                                                definition::AskParams& ask) {
  auto logger = ::kemor::common::logging::FromContext(ctx);
  auto entry = ask.extra.find("context");
  if (entry == ask.extra.end()) {
    logger.Debugf("no contextProvider in params: {}", ask.requestId);
    return {};
  }
  std::vector<definition::CustomContextProviderExtra> providers;
  try {
    providers = entry->second.get<std::vector<definition::CustomContextProviderExtra>>();
  } catch (const std::exception& e) {
    logger.Warnf("unmarshal contextProvider extras error: {}", e.what());
    return {};
  }
  std::vector<bool> refused(providers.size(), false);
  if (config::IsRemoteAgentMode()) {
    for (size_t i = 0; i < providers.size(); ++i) {
      auto& p = providers[i];
      if (p.RelativePath.empty()) continue;
      std::string path = RemoteProviderPath(global::QuestProjectPath, p.RelativePath);
      if (path.empty()) {
        logger.Warnf("context provider path leaves the project, skipped. provider: {}, path: {}", p.Name, p.RelativePath);
        refused[i] = true;
        continue;
      }
      p.SelectedItem.Identifier = path;
    }
  }
  if (providers.empty()) return {};
  std::vector<definition::CustomContextProviderExtra> result;
  try {
    std::mutex resultMu;
    base::WaitGroup wg;
    for (size_t i = 0; i < providers.size(); ++i) {
      if (refused[i]) continue;
      auto& p = providers[i];
      const std::string& name = p.Name;
      const Json* contentData = ExtraEntry(p, "contentData");
      const Json* fileType = ExtraEntry(p, "fileType");
      const bool imageFile = name == "file" && fileType && fileType->is_string() && *fileType == "image";
      auto keep = [&](definition::CustomContextProviderExtra q) {
        std::lock_guard lk(resultMu);
        result.push_back(std::move(q));
      };
      if (name == "selectedCode" || name == "image") {
        auto item = ItemOf(p);
        item.value = p.SelectedItem.Content;
        p.ParsedContextItems.push_back(std::move(item));
        keep(p);
      } else if (name == "teamDocs") {
        if (!p.SelectedItem.Identifier.empty()) p.ParsedContextItems.push_back(ItemOf(p));
        keep(p);
      } else if (name == "codebase") {
        keep(p);
      } else if (imageFile) {
        p.ParsedContextItems.push_back(ItemOf(p));
        keep(p);
      } else if (name == "file" && contentData) {
        auto item = ItemOf(p);
        item.value = *contentData;
        p.ParsedContextItems.push_back(std::move(item));
        keep(p);
      } else if (name == "domElement") {
        auto item = ItemOf(p);
        item.value = FirstChars(p.SelectedItem.Content, kDomElementMaxChars);
        p.ParsedContextItems.push_back(std::move(item));
        keep(p);
      } else if (name == "terminal") {
        auto item = ItemOf(p);
        item.value = util::TruncateTerminalLines(p.SelectedItem.Content);
        p.ParsedContextItems.push_back(std::move(item));
        keep(p);
      } else if (name == "questDesign") {
        continue;
      } else if (name == "attachment") {
        auto item = ItemOf(p);
        item.value = std::string(::kemor::util::TruncateUtf8(p.SelectedItem.Content, kAttachmentMaxBytes));
        p.ParsedContextItems.push_back(std::move(item));
        keep(p);
      } else if (name == "database") {
        auto item = ItemOf(p);
        if (contentData) item.value = *contentData;
        p.ParsedContextItems.push_back(std::move(item));
        keep(p);
      } else {
        wg.Add(1);
        core::stable::GoSafe(
            ctx,
            [&, p]() mutable {
              struct Done {
                base::WaitGroup& wg;
                ~Done() { wg.Done(); }
              } done{wg};
              std::lock_guard lk(resultMu);
              auto items = getContextItem(ctx, ask, p);
              if (!items) {
                logger.Errorf("get contextItem error. contextProvider: {}, err: {}", p.Name, items.error());
                return;
              }
              p.ParsedContextItems = std::move(*items);
              result.push_back(std::move(p));
            },
            core::stable::SceneChatAsk);
      }
    }
    wg.Wait();
  } catch (...) {
    logger.Errorf("recover from prepare contexts. contextProviderExtras: {}, err: {}", entry->second.dump(),
                  "unexpected failure");
    return {};
  }
  ask.extra["context"] = Json(result);
  return result;
}

void fillParseUserInputQueryWithContexts(::kemor::util::chain::Values& values,
                                         const std::vector<definition::CustomContextProviderExtra>& providers) {
  const std::string query = common::GetString(values, common::KeyUserInputQuery);
  std::string parsed = query;
  if (!providers.empty()) parsed = prompt::ParseUserQueryWithContexts(query, util::ConvertContextProviderExtras(providers));
  values[std::string(common::KeyParsedUserInputQueryWithContexts)] = parsed;
}

}  // namespace kemor::chat::chains
