#include "chat/chains/common/helpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "agent-graph/tokenizer/split.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "common/logging/logging.h"
#include "core/locale/locale.h"
#include "util/paths.h"
#include "util/record_io.h"
#include "util/sysinfo.h"
#include "util/utf8.h"

namespace kemor::chat::chains::common {

KEMOR_RECORD_JSON_LOOSE(CommonAgentIntentDetectionResult)
KEMOR_RECORD_JSON_LOOSE(RequirementAnalysisResult)
KEMOR_RECORD_JSON_LOOSE(ChatTokenCountInfo)
KEMOR_RECORD_JSON_LOOSE(ChatModelInfo)

using definition::Json;

void TimeRecorder::Record(const std::string& name, std::chrono::milliseconds elapsed) {
  std::unique_lock lk(mu_);
  costs_[name] = elapsed.count();
}

void TimeRecorder::RecordExtra(const std::string& key, const std::string& value) {
  std::unique_lock lk(mu_);
  extra_[key] = value;
}

std::map<std::string, std::string> TimeRecorder::Export() const {
  std::shared_lock lk(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : costs_) out[k] = std::to_string(v);
  for (const auto& [k, v] : extra_) out[k] = v;
  return out;
}

bool GetBooleanValue(const Values& values, std::string_view key, bool def) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return def;
  if (const auto* b = std::any_cast<bool>(&it->second)) return *b;
  if (const auto* s = std::any_cast<std::string>(&it->second)) {
    static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    for (const char* t : kTrue) {
      if (*s == t) return true;
    }
    return false;
  }
  return def;
}

std::string GetString(const Values& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return "";
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return "";
}

Json ChatContextAsMap(const Json& chatContext) {
  if (chatContext.is_object()) return chatContext;
  return Json::object();
}

namespace {
std::string TextEntry(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return "";
  return it->get<std::string>();
}
}  // namespace

namespace {

int64_t Count(std::string_view s) { return agent_graph::tokenizer::CalDravoTokenCount(s); }

// Token counts of the heads of one text at the cut positions of a stepwise head cut, with the text
// counted once in segments. Segments start where the pre-tokeniser must start a piece: right after a run
// of line breaks (no piece runs on from a line break into other text), or, in text with long lines, at
// the starts of the pieces the cuts fall in (one pre-tokeniser pass). A head's count is the running
// count at its segment start plus the re-counted rest; it is exact unless the cut splits a piece
// differently from the whole text, which moves it by a token or two, and only near the cut.
class HeadCounts {
 public:
  // cuts: ascending byte positions. Counting stops once the running count reaches enough: heads beyond
  // that point are over it without a count of their own.
  HeadCounts(std::string_view text, const std::vector<size_t>& cuts, int64_t enough) : text_(text) {
    constexpr size_t kLongLine = 4096;
    bool shortLines = true;
    for (size_t cut : cuts) {
      const size_t s = LineStart(cut);
      if (cut - s > kLongLine) shortLines = false;
      cutStart_.emplace_back(cut, s);
    }
    if (!shortLines) {
      cutStart_.clear();
      agent_graph::tokenizer::Splitter split(text);
      std::string_view piece;
      size_t next = 0;
      while (next < cuts.size() && split.Next(piece)) {
        const size_t start = static_cast<size_t>(piece.data() - text.data());
        while (next < cuts.size() && cuts[next] < start + piece.size()) cutStart_.emplace_back(cuts[next++], start);
      }
      while (next < cuts.size()) cutStart_.emplace_back(cuts[next], cuts[next]), ++next;
    }
    int64_t total = 0;
    size_t from = 0;
    for (const auto& [cut, start] : cutStart_) {
      if (total >= enough) {
        cum_.push_back(total);
        continue;
      }
      if (start > from) {
        total += Count(text.substr(from, start - from));
        from = start;
      }
      cum_.push_back(total);
    }
    enough_ = enough;
  }
  // The estimate for a cut given to the constructor; -1 for another position.
  int64_t Estimate(size_t cut) const {
    auto it = std::lower_bound(cutStart_.begin(), cutStart_.end(), std::make_pair(cut, size_t{0}));
    if (it == cutStart_.end() || it->first != cut) return -1;
    const size_t i = static_cast<size_t>(it - cutStart_.begin());
    if (cum_[i] >= enough_) return cum_[i];
    return cum_[i] + Count(text_.substr(it->second, cut - it->second));
  }

 private:
  // Just after the last line break before pos (0 without one).
  size_t LineStart(size_t pos) const {
    const size_t nl = text_.substr(0, pos).find_last_of("\r\n");
    return nl == std::string_view::npos ? 0 : nl + 1;
  }

  std::string_view text_;
  std::vector<std::pair<size_t, size_t>> cutStart_;  // cut, segment start
  std::vector<int64_t> cum_;                          // count of the text before that start
  int64_t enough_ = 0;
};

// Heads whose estimate is this far over the limit are taken as over it without an exact count.
constexpr int64_t kEstimateMargin = 32;
// Below this many steps the loop counts every head exactly.
constexpr int64_t kExactSteps = 4;

}  // namespace

std::string HeadCutToTokenLimit(std::string_view text, int64_t minLength, int64_t step, int64_t tokenLimit) {
  int64_t keep = static_cast<int64_t>(text.size());
  if (step <= 0) return std::string(text);
  auto head = [&](int64_t n) { return ::kemor::util::TruncateUtf8(text, static_cast<size_t>(std::max<int64_t>(n, 0))); };
  std::optional<HeadCounts> counts;
  if (keep / step > kExactSteps) {
    std::vector<size_t> cuts;
    for (int64_t k = keep; k >= minLength && k >= step; k -= step) cuts.push_back(head(k).size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    counts.emplace(text, cuts, tokenLimit + kEstimateMargin);
  }
  for (;;) {
    if (keep < minLength || keep < step) break;
    std::string_view h = head(keep);
    if (counts && counts->Estimate(h.size()) >= tokenLimit + kEstimateMargin) {
      keep -= step;
      continue;
    }
    if (Count(h) < tokenLimit) break;
    keep -= step;
  }
  return std::string(head(keep));
}

std::string GetUserInputQuery(const Json& chatContext) {
  Json m = ChatContextAsMap(chatContext);
  std::string text = TextEntry(m, "text");
  std::string code = TextEntry(m, "code");
  if (code.empty()) return text;
  std::string language = TextEntry(m, "language");
  code = HeadCutToTokenLimit(code, 500, 100, 2000);
  return fmt::format("{}\n ```{}\n{}\n```", text, language, code);
}

std::string GetUserInputQueryWithoutCode(const Json& chatContext) { return TextEntry(ChatContextAsMap(chatContext), "text"); }

std::string GetUserInputQueryTrimCode(const Json& chatContext) {
  std::string text = TextEntry(ChatContextAsMap(chatContext), "text");
  const size_t first = text.find("```");
  if (first == std::string::npos || first == 0) return text;
  const size_t last = text.rfind("```");
  if (last == first) return text;
  return text.substr(0, first) + text.substr(last + 3);
}

OsInfo GetOsInfo() {
  std::string name = ::kemor::util::CurrentOSType();
  OsInfo info;
  info.Info = name;
  std::transform(info.Info.begin(), info.Info.end(), info.Info.begin(), [](unsigned char c) { return std::tolower(c); });
  info.OsVersion = name + " " + ::kemor::util::GetOsVersion();
  return info;
}

std::string GetPreferredLanguage(const Json& chatContext) {
  return TextEntry(ChatContextAsMap(chatContext), "preferredLanguage");
}

std::string GetPreferredLanguageForRemoteAgent(const Json& chatContext) {
  std::string l = GetPreferredLanguage(chatContext);
  return l.empty() ? "en" : l;
}

bool RequirementAnalysisResult::IsCodeModify() const { return !(code_modify == "NO" || code_modify == "no"); }

std::vector<lang::definition::CodeChunk> CalRelCodeChunkPath(const std::string& workspace,
                                                             const std::vector<lang::definition::CodeChunk>& chunks) {
  if (workspace.empty() || chunks.empty()) return chunks;
  std::vector<lang::definition::CodeChunk> out = chunks;
  const std::filesystem::path base(workspace);
  for (auto& c : out) {
    const std::filesystem::path file(c.FilePath);
    // A relative and an absolute path have no relation: such a path stays.
    if (file.is_absolute() != base.is_absolute()) continue;
    auto rel = file.lexically_normal().lexically_relative(base.lexically_normal());
    if (!rel.empty()) c.FilePath = rel.string();
  }
  return out;
}

definition::ChunkItem DocumentToChunk(const std::string& pageContent, const Json& metadata) {
  definition::ChunkItem c;
  auto text = [&](const char* key) -> std::string {
    if (!metadata.is_object()) return "";
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_string() ? it->get<std::string>() : "";
  };
  std::string name = text("origin_file_name");
  if (name.empty()) name = text("fileName");
  c.FileName = name;
  c.Path = name;
  c.Content = pageContent;
  c.Title = "无标题";
  Json lm = Json::parse(text("loaderMetadata"), nullptr, false);
  if (lm.is_object()) {
    if (auto t = lm.find("title"); t != lm.end() && t->is_string()) c.Title = t->get<std::string>();
  }
  return c;
}

std::vector<definition::ChunkItem> BuildRetrievalChunks(const std::vector<definition::Document>& docs,
                                                        const std::vector<lang::definition::CodeChunk>& chunks) {
  std::vector<definition::ChunkItem> out;
  out.reserve(docs.size() + chunks.size());
  for (const auto& d : docs) out.push_back(DocumentToChunk(d.PageContent, d.Metadata));
  for (const auto& c : chunks) {
    definition::ChunkItem item;
    item.Path = c.FilePath;
    item.Content = c.Content;
    item.StartLine = c.StartLine;
    item.EndLine = c.EndLine;
    out.push_back(std::move(item));
  }
  return out;
}

std::string ChatProcessDescriptionLocale::Translate(const std::string& localeLanguage, const std::string& stepKey) const {
  if (localeLanguage == "en" || localeLanguage == "zh") return core::locale::Localize(stepKey, localeLanguage);
  ::kemor::common::logging::Default().Warnf("illegal locale lang. lang: {}", localeLanguage);
  return "";
}

}  // namespace kemor::chat::chains::common
