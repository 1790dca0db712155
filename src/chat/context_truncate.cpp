#include "chat/context_truncate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent-graph/tokenizer/tokenizer.h"
#include "agent/types/model_config.h"
#include "common/logging/logging.h"
#include "components/image_tokens.h"
#include "config/local_config.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/records.h"
#include "util/flags.h"
#include "util/json_lenient.h"
#include "util/record_io.h"
#include "util/utf8.h"

namespace kemor::chat {

KEMOR_RECORD_JSON(contextTruncateReportInfo)

namespace ctxcut {

using definition::Json;

constexpr int64_t kMinRoomAfterImages = 2000;

std::string JsonOf(const Json& j) { return ::kemor::util::ToJsonStr(j); }

int64_t Len(const std::string& s) { return static_cast<int64_t>(s.size()); }

const Json* ExtraOf(const prompt::ContextItemDetail& item, const char* key) {
  auto it = item.Extra.find(key);
  return it == item.Extra.end() ? nullptr : &it->second;
}

// A chunk as the record writes it (a value that is no chunk record is written as it is).
std::string ChunkJson(const Json& chunk) {
  try {
    return ::kemor::util::ToJsonStr(chunk.get<definition::ChunkItem>());
  } catch (const std::exception&) {
    return JsonOf(chunk);
  }
}

// The encoding of the workspace prompt input that holds the codebase detail's parts, all else empty.
int64_t CodebaseLength(const prompt::ContextItemDetail& item) {
  Json deps = nullptr;
  if (const Json* d = ExtraOf(item, prompt::kKeyWorkspaceDependencyList); d && d->is_array() && !d->empty()) deps = *d;
  std::string tree;
  if (const Json* t = ExtraOf(item, prompt::kKeyWorkspaceTreeStructList); t && t->is_string()) tree = t->get<std::string>();
  Json chunks = nullptr;
  if (const Json* c = ExtraOf(item, prompt::kKeyWorkspaceRetrieveChunks); c && c->is_array() && !c->empty()) {
    chunks = Json::array();
    for (const auto& e : *c) {
      try {
        chunks.push_back(Json(e.get<definition::ChunkItem>()));
      } catch (const std::exception&) {
        chunks.push_back(e);
      }
    }
  }
  Json input = Json::object();
  input["RequestId"] = "";
  input["SessionId"] = "";
  input["IsKemor"] = false;
  input["PreferredLanguage"] = "";
  input["UserInputQuery"] = "";
  input["RefinedQuery"] = "";
  input["DependencyItems"] = std::move(deps);
  input["DependencyItemsString"] = "";
  input["ReferenceCatalogItemsString"] = std::move(tree);
  input["ReferenceChunks"] = std::move(chunks);
  input["ReferenceChunksString"] = "";
  return Len(JsonOf(input));
}

int64_t TeamDocLength(const prompt::ContextDetail& detail) {
  int64_t total = 0;
  for (const auto& item : detail.ContextItems) {
    if (item) total += Len(::kemor::util::ToJsonStr(item->Chunk));
  }
  return total;
}

int64_t CeilShare(int64_t part, int64_t whole, int64_t room) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(part) / static_cast<double>(whole) * static_cast<double>(room)));
}

// The first n bytes of content, ended at the last line feed among them (dropped); without one, the
// first n bytes, never ending inside a character.
std::string CutAtLineEnd(const std::string& content, int64_t n) {
  std::string_view head(content.data(), static_cast<size_t>(n));
  if (auto nl = head.rfind('\n'); nl != std::string_view::npos) return std::string(head.substr(0, nl));
  return std::string(::kemor::util::TruncateUtf8(content, static_cast<size_t>(n)));
}

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

core::telemetry::EventData EditorData(const base::Context& ctx, const std::string& requestId) {
  core::telemetry::EventData data{{"request_id", requestId}};
  if (const auto* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
    data["ide_type"] = ide->idePlatform;
    data["ide_version"] = ide->ideVersion;
    data["plugin_version"] = ide->pluginVersion;
  }
  return data;
}

void ReportInBackground(const base::Context& ctx, std::string event, std::string requestId, core::telemetry::EventData data) {
  core::stable::GoSafe(
      base::WithoutCancel(ctx),
      [event = std::move(event), requestId = std::move(requestId), data = std::move(data)]() mutable {
        core::telemetry::Report(event, requestId, std::move(data));
      },
      core::stable::SceneChatAsk);
}

}  // namespace ctxcut

int64_t getChatTokenTotalLimit(bool isMultimodal, const agent::types::ModelConfig* modelConfig) {
  const auto& limits = config::GlobalTruncateConfig();
  if (isMultimodal) {
    if (modelConfig && modelConfig->is_vl && modelConfig->max_input_tokens > 0) return modelConfig->max_input_tokens;
    return ::kemor::util::Flags().GetIntConfigValue("truncate.multimodal", ::kemor::util::kFlagScopeClient,
                                                    limits.GetChunkLimit("multimodal.truncate"));
  }
  if (modelConfig && modelConfig->max_input_tokens > 0) return modelConfig->max_input_tokens;
  return ::kemor::util::Flags().GetIntConfigValue("truncate.free.input", ::kemor::util::kFlagScopeClient,
                                                  limits.GetChunkLimit("free.input.truncate"));
}

int64_t getFreeInputContextHistoryLimitLength(const std::vector<definition::AgentPromptHistoryItem>& history) {
  if (history.empty()) return 0;
  return std::min<int64_t>(ctxcut::Len(::kemor::util::ToJsonStr(history.back())), kMaxHistoryReserveLength);
}

double contextWeight(const prompt::ContextDetail& detail) {
  if (!detail.ContextItems.empty() && detail.ContextItems.front()) {
    const auto* source = ctxcut::ExtraOf(*detail.ContextItems.front(), "source");
    if (source && source->is_string() && source->get<std::string>() == "system") return 0.5;
  }
  const std::string& name = detail.ProviderName;
  if (name == "selectedCode") return 2;
  if (name == "file" || name == "attachment") return 1.5;
  if (name == "codeChanges") return 1.2;
  return 1;
}

int64_t truncateContextItems(std::vector<contextWithTruncateInfo>& entries, int64_t contentLimit, double totalWeight) {
  const auto n = static_cast<int64_t>(entries.size());
  if (n == 0) return 0;
  const int64_t minShare = contentLimit < n ? contentLimit / n : 1;
  std::vector<int64_t> alloc(entries.size(), minShare);
  contentLimit -= minShare * n;
  while (contentLimit > 0) {
    bool granted = false;
    for (size_t i = 0; i < entries.size() && contentLimit >= 1; ++i) {
      const int64_t length = entries[i].contextLength;
      if (alloc[i] >= length) continue;
      const auto share = static_cast<int64_t>(
          std::ceil(static_cast<double>(contentLimit) * entries[i].weight / totalWeight));
      const int64_t grant = std::min(share, length - alloc[i]);
      if (grant <= 0) continue;
      alloc[i] += grant;
      contentLimit -= grant;
      granted = true;
    }
    if (!granted) break;
  }
  int64_t used = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t length = entries[i].contextLength;
    const int64_t keep = std::min(std::max(alloc[i], kMinContextKeepLength), length);
    used += keep;
    if (keep >= length || !entries[i].contextDetail || entries[i].contextDetail->ContextItems.empty()) continue;
    auto& item = entries[i].contextDetail->ContextItems.front();
    if (item && ctxcut::Len(item->ItemContent) > keep) item->ItemContent = ctxcut::CutAtLineEnd(item->ItemContent, keep);
  }
  return used;
}

void truncateCodebase(const base::Context& ctx, prompt::ContextDetail& detail, int64_t limit) {
  (void)ctx;
  if (detail.ContextItems.empty() || !detail.ContextItems.front()) return;
  auto& item = *detail.ContextItems.front();
  // The tree text is rendered afresh only where the file index has a workspace tree indexer; the index
  // of the running engine has none yet, so the stored tree text stays.
  const auto chunkLimit = static_cast<int64_t>(0.25 * static_cast<double>(limit)) +
                          static_cast<int64_t>(0.55 * static_cast<double>(limit));
  definition::Json kept = definition::Json::array();
  if (const auto* chunks = ctxcut::ExtraOf(item, prompt::kKeyWorkspaceRetrieveChunks); chunks && chunks->is_array()) {
    int64_t sum = 0;
    for (const auto& c : *chunks) {
      sum += ctxcut::Len(ctxcut::ChunkJson(c));
      if (sum > chunkLimit) break;
      kept.push_back(c);
    }
  }
  item.Extra[prompt::kKeyWorkspaceRetrieveChunks] = std::move(kept);

  const auto* deps = ctxcut::ExtraOf(item, prompt::kKeyWorkspaceDependencyList);
  if (!deps) return;
  const auto depLimit = static_cast<int64_t>(0.125 * static_cast<double>(limit));
  if (ctxcut::Len(ctxcut::JsonOf(*deps)) <= depLimit || !deps->is_array()) return;
  definition::Json keptDeps = definition::Json::array();
  int64_t sum = 0;
  for (const auto& d : *deps) {
    sum += ctxcut::Len(ctxcut::JsonOf(d));
    if (sum > depLimit) break;
    keptDeps.push_back(d);
  }
  item.Extra[prompt::kKeyWorkspaceDependencyList] = std::move(keptDeps);
}

void truncateTeamdoc(prompt::ContextDetail& detail, int64_t limit) {
  int64_t sum = 0;
  for (size_t i = 0; i < detail.ContextItems.size(); ++i) {
    const auto& item = detail.ContextItems[i];
    if (item) sum += ctxcut::Len(::kemor::util::ToJsonStr(item->Chunk));
    if (sum >= limit) {
      ::kemor::common::logging::Default().Debugf("truncateTeamdocPrompt break at index {}", i);
      detail.ContextItems.resize(i);
      return;
    }
  }
}

int64_t calImageToken(const base::Context& ctx, const std::string& imageUrl, const components::ImageTokenSources& sources) {
  auto tokens = components::CalculateTokens(ctx, imageUrl, sources);
  if (!tokens) {
    ::kemor::common::logging::FromContext(ctx).Warnf("Calculate image tokens failed: {}", tokens.error().String());
    return 0;
  }
  return *tokens;
}

int64_t calImageToken(const std::string& imageUrl) {
  return calImageToken(base::Background(), imageUrl, components::DefaultImageTokenSources());
}

void reportTruncateInfo(const base::Context& ctx, std::vector<contextTruncateReportInfo> infos, const std::string& requestId,
                        int64_t totalLength, int64_t availableLength) {
  auto data = ctxcut::EditorData(ctx, requestId);
  data["source_total_length"] = std::to_string(totalLength);
  data["target_total_length"] = std::to_string(availableLength);
  data["context_infos"] = ::kemor::util::ToJsonStr(infos);
  ctxcut::ReportInBackground(ctx, "chat-truncate", requestId, std::move(data));
}

int64_t truncateContextDetails(const base::Context& ctx, std::vector<prompt::ContextDetailPtr>& details,
                               int64_t availableLength, const std::string& requestId) {
  if (details.empty()) return availableLength;
  auto log = ::kemor::common::logging::FromContext(ctx);
  std::map<std::string, prompt::ContextDetailPtr> byName;
  std::vector<contextWithTruncateInfo> entries;
  std::vector<std::pair<std::string, int64_t>> images;
  double totalWeight = 0;
  int64_t codebaseLength = 0, teamDocLength = 0, imageCost = 0, totalLength = 0;
  const auto sources = components::DefaultImageTokenSources();
  for (const auto& detail : details) {
    if (!detail || detail->ContextItems.empty()) continue;
    byName[detail->ProviderName] = detail;
    const auto& first = detail->ContextItems.front();
    const std::string& name = detail->ProviderName;
    if (name == "codebase") {
      codebaseLength = first ? ctxcut::CodebaseLength(*first) : 0;
      totalLength += codebaseLength;
    } else if (name == "teamDocs") {
      teamDocLength = ctxcut::TeamDocLength(*detail);
      totalLength += teamDocLength;
    } else if (name == "image") {
      const auto* url = first ? ctxcut::ExtraOf(*first, "imgUrl") : nullptr;
      if (!url || !url->is_string()) continue;
      const int64_t cost = 3 * calImageToken(ctx, url->get<std::string>(), sources);
      images.emplace_back(name, cost);
      imageCost += cost;
      totalLength += cost;
    } else {
      const double weight = contextWeight(*detail);
      const int64_t length = first ? ctxcut::Len(first->ItemContent) : 0;
      entries.push_back(contextWithTruncateInfo{detail, length, weight});
      totalWeight += weight;
      totalLength += length;
    }
  }
  if (totalLength < availableLength) return availableLength - totalLength;

  log.Infof("start do context truncate for totalLength:{} targetLength:{}", totalLength, availableLength);
  int64_t room = availableLength - imageCost;
  if (room < 1) {
    log.Warn("current availableLength is zero, use min remaining context availableLength");
    room = ctxcut::kMinRoomAfterImages;
  }
  std::vector<contextTruncateReportInfo> report;
  for (const auto& e : entries) report.push_back({e.contextDetail->ProviderName, e.contextLength});
  if (!entries.empty()) room -= truncateContextItems(entries, room, totalWeight);
  if (room > 0) {
    log.Infof("currentCodebaseLength: {}, currentTeamDocLength: {}", codebaseLength, teamDocLength);
    const int64_t both = codebaseLength + teamDocLength;
    if (codebaseLength > 0) truncateCodebase(ctx, *byName["codebase"], ctxcut::CeilShare(codebaseLength, both, room));
    if (teamDocLength > 0) truncateTeamdoc(*byName["teamDocs"], ctxcut::CeilShare(teamDocLength, both, room));
  }
  for (const auto& [name, cost] : images) report.push_back({name, cost});
  if (codebaseLength > 0) report.push_back({"codebase", codebaseLength});
  if (teamDocLength > 0) report.push_back({"teamDocs", teamDocLength});
  reportTruncateInfo(ctx, std::move(report), requestId, totalLength, availableLength);
  return 0;
}

int64_t getTokenLength(std::string_view text) {
  if (text.empty()) return 0;
  return agent_graph::tokenizer::CalDravoTokenCount(text);
}

std::string SafeTruncatePrompt(const base::Context& ctx, const std::string& chatPrompt, int64_t maxTokenLength,
                               const std::string& requestId) {
  const int64_t length = ctxcut::Len(chatPrompt);
  if (length < maxTokenLength) return chatPrompt;
  const int64_t tokens = getTokenLength(chatPrompt);
  if (maxTokenLength < 0) maxTokenLength = 1000;
  if (tokens < maxTokenLength || tokens > length) return chatPrompt;
  const int64_t margin = maxTokenLength > 60000 ? 3000 : maxTokenLength > 30000 ? 1500 : 1000;
  const int64_t target = margin < maxTokenLength ? maxTokenLength - margin : maxTokenLength;
  const int64_t keep = std::min(
      length, static_cast<int64_t>(std::ceil(static_cast<double>(length) / static_cast<double>(tokens) *
                                             static_cast<double>(target))));
  ::kemor::common::logging::FromContext(ctx).Debugf("start do SafeTruncatePrompt with {} {} {}", length, tokens, keep);
  auto data = ctxcut::EditorData(ctx, requestId);
  data["source_total_length"] = std::to_string(length);
  data["target_total_length"] = std::to_string(tokens);
  data["remain_total_length"] = std::to_string(keep);
  ctxcut::ReportInBackground(ctx, "safe-truncate", requestId, std::move(data));
  return std::string(::kemor::util::TailUtf8(chatPrompt, static_cast<size_t>(std::max<int64_t>(keep, 0))));
}

std::vector<definition::AgentPromptHistoryItem> TruncateAgentHistoryIfNecessary(
    std::vector<definition::AgentPromptHistoryItem> history, int64_t maxHistoryTokenLimit) {
  if (history.empty()) return history;
  auto log = ::kemor::common::logging::Default();
  const size_t inputCount = history.size();
  std::deque<definition::AgentPromptHistoryItem> kept;
  int64_t sum = 0;
  const size_t limit = static_cast<size_t>(std::max<int64_t>(maxHistoryTokenLimit, 0));
  for (size_t i = history.size(); i-- > 0;) {
    auto& item = history[i];
    const int64_t botTokens = getTokenLength(::kemor::util::ToJsonStr(item.bot));
    sum += getTokenLength(item.user) + botTokens;
    if (sum <= maxHistoryTokenLimit) {
      if (!ctxcut::IsBlank(item.user)) kept.push_front(std::move(item));
      continue;
    }
    if (i + 1 == history.size()) {
      log.Infof("chat history length out of limit, try keep one history item. chat task: {}", item.bot);
      const int64_t plainBotTokens = getTokenLength(item.bot);
      if (item.bot.size() > limit || plainBotTokens > maxHistoryTokenLimit) {
        item.bot = std::string(::kemor::util::TailUtf8(item.bot, limit));
        item.user.clear();
      } else {
        const int64_t rest = maxHistoryTokenLimit - plainBotTokens;
        if (rest <= 0) {
          item.user.clear();
        } else if (ctxcut::Len(item.user) > rest || getTokenLength(item.user) > rest) {
          item.user = std::string(::kemor::util::TailUtf8(item.user, static_cast<size_t>(rest)));
        }
      }
      std::vector<definition::AgentPromptHistoryItem> one;
      one.push_back(std::move(item));
      return one;
    }
    break;
  }
  std::vector<definition::AgentPromptHistoryItem> out(std::make_move_iterator(kept.begin()),
                                                      std::make_move_iterator(kept.end()));
  if (out.size() != inputCount) {
    log.Infof("chat history truncated. input records: {}, after truncated records: {}", inputCount, out.size());
  }
  return out;
}

}  // namespace kemor::chat
