// Content operations of working-space file records.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/wait_group.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/apply_text.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "encrypt/encrypt.h"
#include "storage/database/workspace_orm.h"
#include "util/file_io.h"
#include "util/text_diff.h"

namespace kemor::chat::service {

namespace log = common::logging;
using definition::DiffInfo;
using definition::WorkingSpaceFile;

namespace {

// Both apply modes are agent series, so every request saves the disk's text when it sends none.
constexpr bool kAgentSeriesApplyMode = true;

std::string PlainForm(std::string content) {
  if (content == TagEmptyFile) return std::string();
  return content;
}

// The record's Extra as a JSON object; none when it does not parse as one.
std::optional<definition::Json> ParseExtra(const std::string& extra) {
  auto j = definition::Json::parse(extra.empty() ? std::string("{}") : extra, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

bool UsesLocalContent(const WorkingSpaceFile& f) {
  auto extra = ParseExtra(f.extra);
  if (!extra) return false;
  auto it = extra->find(std::string(TagContentUseWorkingSpaceLocal));
  return it != extra->end() && it->is_boolean() && it->get<bool>();
}

DiffInfo Measure(const std::string& base, const std::string& text) {
  auto stats = ::kemor::util::ComputeDiff(base, text);
  DiffInfo d;
  d.add = static_cast<int64_t>(stats.addLines.size());
  d.del = static_cast<int64_t>(stats.delLines.size());
  d.sourceMd5 = encrypt::Md5EncodeBytes(base);
  d.targetMd5 = encrypt::Md5EncodeBytes(text);
  d.addCounts = stats.addCounts;
  d.delCounts = stats.delCounts;
  d.modCounts = stats.modCounts;
  d.addChars = stats.addChars;
  d.delChars = stats.delChars;
  return d;
}

}  // namespace

base::Result<std::string> ChatWorkingSpaceServiceManager::saveSingleWorkingSpaceFileContent(
    const base::Context& ctx, const WorkingSpaceFile& file, const std::string& content) {
  std::string stored = content;
  if (file.localId.empty() || (content.empty() && kAgentSeriesApplyMode)) {
    if (::kemor::util::FileExists(file.fileId)) {
      if (auto disk = ::kemor::util::GetFileContent(file.fileId)) {
        stored = disk->empty() ? std::string(TagEmptyFile) : std::move(*disk);
      }
    } else {
      stored.clear();
    }
  }
  if (!stored.empty()) {
    log::Debugf("save workingSpaceFile content: id:{} content size: {}", file.id, stored.size());
    (void)GetWorkingSpaceFileProvider(file.type)->Update(file.id, file.key, stored);
    (void)updateWorkingSpaceFileDiffInfo(ctx, file, stored);
  }
  return stored;
}

base::Status ChatWorkingSpaceServiceManager::saveWorkingSpaceFileContent(const base::Context& ctx,
                                                                         const WorkingSpaceFile& file,
                                                                         const std::string& content, bool skip) {
  if (file.localId.empty()) return base::Fail("only support workingSpaceFile");
  if (skip && !kAgentSeriesApplyMode) return base::Ok();
  auto saved = saveSingleWorkingSpaceFileContent(ctx, file, content);
  if (!saved) return std::unexpected(saved.error());
  return base::Ok();
}

base::Result<std::string> ChatWorkingSpaceServiceManager::getFullContentWithEmptyFile(const base::Context& ctx,
                                                                                      const WorkingSpaceFile& file) {
  if (file.contentType != ContentTypeFull) return base::Fail("workingSpaceFile contentType not full");
  auto [ing, ok] = GetWorkingSpaceFileIng(file.id);
  log::Debugf("getFullContentWithEmptyFile: {}, fileStatus: {}, status: {}, ok: {}", file.id, ing, file.status, ok);
  if (ok && ing == StatusGenerating && file.status == StatusGenerating) {
    auto [gen, found] = GetWorkingSpaceFileGeneratingContent(file.id);
    if (!found) return base::Fail("workingSpaceFile generating content not found");
    return gen.FullContent;
  }
  if (ok && ing == StatusApplying && file.status == StatusApplying) {
    auto [applying, found] = GetWorkingSpaceFileApplyingContent(file.id);
    if (!found) return base::Fail("workingSpaceFile applying content not found");
    return applying.AppliedContent;
  }
  if (file.status == StatusDeleted) return std::string();
  if (!file.localId.empty()) {
    bool useLocal = UsesLocalContent(file);
    if (useLocal) {
      log::Debugf("getFullContentWithEmptyFile: {}, useLocal: {}", file.id, useLocal);
      if (auto local = files_->GetWorkingSpaceFile(file.localId)) {
        // A local-file record never points further, so this ends after one step.
        if (auto content = getFullContentWithEmptyFile(ctx, *local)) return content;
      }
    }
  }
  return GetWorkingSpaceFileProvider(file.type)->Get(file.id, file.key);
}

base::Result<std::string> ChatWorkingSpaceServiceManager::getFullContent(const base::Context& ctx,
                                                                         const WorkingSpaceFile& file) {
  auto content = getFullContentWithEmptyFile(ctx, file);
  log::Debugf("getFullContent: {}, path: {}, content: {}, err: {}", file.id, file.fileId,
              content ? content->size() : 0, content ? std::string() : content.error().String());
  if (!content) return content;
  return PlainForm(std::move(*content));
}

base::Result<WorkingSpaceFile> ChatWorkingSpaceServiceManager::ReadRecord(
    const definition::WorkingSpaceFileGetContentParams& params) {
  base::Result<WorkingSpaceFile> record = params.ItemId.empty()
                                              ? files_->GetWorkingSpaceFileByVersion(params.sessionId, params.fileId,
                                                                                     params.version)
                                              : files_->GetWorkingSpaceFile(params.ItemId);
  if (!record || record->id.empty()) return base::Fail("workingSpaceFile not found");
  return record;
}

base::Result<std::string> ChatWorkingSpaceServiceManager::GetFullContent(
    const base::Context& ctx, const definition::WorkingSpaceFileGetContentParams& params) {
  auto record = ReadRecord(params);
  if (!record) return std::unexpected(record.error());
  auto content = getFullContent(ctx, *record);
  log::Debugf("GetFullContent: Id:{}, FilePath:{}, contentLength:{}, errMsg:{}", record->id, record->fileId,
              content ? content->size() : 0, content ? std::string() : content.error().String());
  return content;
}

base::Result<ChatWorkingSpaceServiceManager::StableContent>
ChatWorkingSpaceServiceManager::getLastStableContentWithEmptyFile(const base::Context& ctx,
                                                                  const std::string& sessionId,
                                                                  const std::string& fileId,
                                                                  const std::string& version, bool stable,
                                                                  bool local) {
  auto items = files_->ListWorkingSpaceFileByFileId(sessionId, fileId);
  if (!items) return std::unexpected(items.error());
  StableContent out;
  const WorkingSpaceFile* target = nullptr;
  for (const auto& item : *items) {
    if (item.version == version) {
      out.record = item;
      break;
    }
    if (!stable || IsFinishStatus(item.status)) target = &item;
  }
  if (target) out.version = target->version;
  if (local) {
    if (!target) return base::Fail("workingSpaceFile localFile not found");
    auto localRecord = files_->GetWorkingSpaceFile(target->localId);
    if (!localRecord) return std::unexpected(localRecord.error());
    auto content = GetWorkingSpaceFileProvider(localRecord->type)->Get(localRecord->id, localRecord->key);
    if (!content) return std::unexpected(content.error());
    out.content = std::move(*content);
    return out;
  }
  auto content = getFullContentWithEmptyFile(ctx, target ? *target : WorkingSpaceFile{});
  if (!content) return std::unexpected(content.error());
  out.content = std::move(*content);
  return out;
}

base::Result<ChatWorkingSpaceServiceManager::StableContent> ChatWorkingSpaceServiceManager::getLastStableContent(
    const base::Context& ctx, const std::string& sessionId, const std::string& fileId, const std::string& version,
    bool stable, bool local) {
  auto r = getLastStableContentWithEmptyFile(ctx, sessionId, fileId, version, stable, local);
  if (r) r->content = PlainForm(std::move(r->content));
  return r;
}

base::Result<ChatWorkingSpaceServiceManager::StableContent> ChatWorkingSpaceServiceManager::GetLastStableContent(
    const base::Context& ctx, const definition::WorkingSpaceFileGetContentParams& params) {
  std::string sessionId = params.sessionId, fileId = params.fileId, version = params.version;
  if (sessionId.empty() || fileId.empty() || version.empty()) {
    auto record = files_->GetWorkingSpaceFile(params.ItemId);
    if (!record) return std::unexpected(record.error());
    sessionId = record->sessionId;
    fileId = record->fileId;
    version = record->version;
  }
  return getLastStableContent(ctx, sessionId, fileId, version, true, false);
}

base::Result<std::string> ChatWorkingSpaceServiceManager::GetBaseMd5(
    const base::Context&, const definition::WorkingSpaceFileGetContentParams& params) {
  auto record = ReadRecord(params);
  if (!record) return std::unexpected(record.error());
  if (auto extra = ParseExtra(record->extra)) {
    auto it = extra->find("baseMd5");
    if (it != extra->end() && it->is_string()) return it->get<std::string>();
  }
  return base::Fail("baseMd5 not found");
}

ChatWorkingSpaceServiceManager::DiffInfos ChatWorkingSpaceServiceManager::updateWorkingSpaceFileDiffInfo(
    const base::Context& ctx, const WorkingSpaceFile& file, const std::string& content) {
  DiffInfos out;
  if (file.status != StatusApplied) return out;
  std::string text = PlainForm(content);
  std::optional<definition::Json> extra;
  auto store = [&](const char* key, const DiffInfo& info) -> std::optional<base::Error> {
    if (!extra) extra = ParseExtra(file.extra);
    if (!extra) return base::Error("workingSpaceFile extra is not a JSON object");
    (*extra)[key] = definition::Json(info);
    (void)files_->UpdateWorkingSpaceFileExtra(file.id, extra->dump());
    return std::nullopt;
  };
  if (auto stable = getLastStableContent(ctx, file.sessionId, file.fileId, file.version, true, false)) {
    text = TransLF(text, "\n", "\r\n", stable->content, "1");
    DiffInfo info = Measure(stable->content, text);
    out.err = store("diffInfo", info);
    if (!out.err) out.diffInfo = info;
  } else {
    out.err = stable.error();
  }
  if (auto last = getLastStableContent(ctx, file.sessionId, file.fileId, file.version, false, false)) {
    text = TransLF(text, "\n", "\r\n", last->content, "1");
    DiffInfo info = Measure(last->content, text);
    auto err = store("lastDiffInfo", info);
    if (err) out.err = err;
    else out.lastDiffInfo = info;
  } else {
    out.err = last.error();
  }
  return out;
}

OpError ChatWorkingSpaceServiceManager::loadWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file,
                                                             base::WaitGroup* wg) {
  struct Done {
    base::WaitGroup* wg;
    ~Done() {
      if (wg) wg->Done();
    }
  } done{wg};
  auto content = getFullContentWithEmptyFile(ctx, file);
  if (!content) return {};
  if (content->empty() || file.status == StatusDeleted || (file.mode == ModeDelete && file.status == StatusAccepted)) {
    std::remove(file.fileId.c_str());
    return {};
  }
  if (auto st = ::kemor::util::NewFile(file.fileId, PlainForm(*content)); !st) {
    log::Debugf("loadFile failed, filePath:{} errMsg:{}", file.fileId, st.error().String());
    return {std::string(ErrUnknown), st.error().String()};
  }
  log::Debugf("loadFile success, filePath:{}, length:{}", file.fileId, content->size());
  if (auto again = files_->GetWorkingSpaceFile(file.id)) {
    SyncWorkingSpaceFile(ctx, *again, "FRUSH", 0, DiffInfo{}, DiffInfo{}, "", "", "");
  }
  return {};
}

base::Result<std::string> GetFileContent(const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) {
    std::string msg = std::strerror(errno);
    log::Errorf("Failed to open file {}: {}", filePath, msg);
    return base::Fail(fmt::format("open {}: {}", filePath, msg));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    log::Errorf("Failed to read file {}: {}", filePath, "read error");
    return base::Fail(fmt::format("read {}: read error", filePath));
  }
  return buf.str();
}

}  // namespace kemor::chat::service
