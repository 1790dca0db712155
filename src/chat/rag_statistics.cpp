#include "chat/rag_statistics.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/logging/logging.h"
#include "core/telemetry/reporter.h"
#include "definition/borrowed_records.h"
#include "definition/chat_ask_records.h"
#include "definition/service_records.h"
#include "util/json_lenient.h"

namespace kemor::chat {

namespace ragstats {

using definition::Json;

const Json* ExtraValue(const definition::AskParams& ask, const char* key) {
  auto it = ask.extra.find(key);
  return it == ask.extra.end() ? nullptr : &it->second;
}

// The map when every value is text; none otherwise.
std::optional<std::map<std::string, std::string>> TextMap(const Json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, val] : v->items()) {
    if (!val.is_string()) return std::nullopt;
    out[k] = val.get<std::string>();
  }
  return out;
}

// The documents when the value is a list of them; none otherwise.
std::optional<std::vector<definition::Document>> Documents(const Json* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<definition::Document> out;
  try {
    for (const auto& e : *v) out.push_back(e.get<definition::Document>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

std::string MetadataText(const definition::Document& doc, const char* key) {
  if (!doc.Metadata.is_object()) return "";
  auto it = doc.Metadata.find(key);
  if (it == doc.Metadata.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace ragstats

void logRagAsk(const definition::AskParams& ask, const definition::ChatAskExtraParams& extra) {
  auto log = ::kemor::common::logging::Default();
  core::telemetry::EventData data;
  if (auto stats = ragstats::TextMap(ragstats::ExtraValue(ask, "rag_report_chat_statistics"))) {
    for (auto& [k, v] : *stats) data[k] = std::move(v);
  }
  std::vector<definition::RagReportKnowledgeBaseDocChunk> chunks;
  if (auto docs = ragstats::Documents(ragstats::ExtraValue(ask, "rag_report_retrieval_doc"))) {
    for (size_t i = 0; i < docs->size(); ++i) {
      const auto& doc = (*docs)[i];
      definition::RagReportKnowledgeBaseDocChunk chunk;
      chunk.ChunkId = ragstats::MetadataText(doc, "id");
      if (chunk.ChunkId.empty()) log.Warnf("chunk id is empty. requestId: {}", ask.requestId);
      chunk.FileId = ragstats::MetadataText(doc, "file_id");
      if (chunk.FileId.empty()) log.Warnf("file id is empty. requestId: {}", ask.requestId);
      chunk.KnowledgeBaseId = ragstats::MetadataText(doc, "kb_id");
      if (chunk.KnowledgeBaseId.empty()) log.Warnf("kb id is empty. requestId: {}", ask.requestId);
      chunk.RecallScore = doc.Score;
      chunk.LlmAccept = std::find(extra.AcceptChunkIds.begin(), extra.AcceptChunkIds.end(), static_cast<int64_t>(i)) !=
                        extra.AcceptChunkIds.end();
      chunks.push_back(std::move(chunk));
    }
    log.Infof("requestId: [{}] ,report retrieval chunk list success, chunk list length: {}", ask.requestId, chunks.size());
  }
  if (chunks.empty()) {
    log.Warnf("requestId: [{}] ,retrieval chunk list length is 0, not to report", ask.requestId);
    return;
  }
  const std::string chunkList = ::kemor::util::ToJsonStr(chunks);
  if (chunkList.empty()) {
    log.Errorf("Marshal chunk list failed. requestId: {}", ask.requestId);
    return;
  }
  data["workspace"] = extra.EnableWorkspaceRag ? "true" : "false";
  data["team_docs"] = extra.EnableKnowledgeRag ? "true" : "false";
  if (auto trigger = core::telemetry::GetReportTriggerMap().Load(ask.requestId)) {
    data["ide_type"] = trigger->IdeType;
    data["ide_version"] = trigger->IdeVersion;
    data["ide_series"] = trigger->IdeSeries;
  }
  data["knowledge_doc_retrieval_chunk_list"] = chunkList;
  core::telemetry::Report("cloud_chat_statistics", ask.requestId, std::move(data));
  log.Infof("requestId: [{}] ,report completion performance statistics success", ask.requestId);
}

}  // namespace kemor::chat
