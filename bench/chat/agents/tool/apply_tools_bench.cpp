// The file-change tools' hot paths beside their floors: search_replace through Invoke to its finish
// record on a 10,000-line file (1 and 50 blocks) beside the bare block apply of the same blocks;
// SmartParse of a 200 KB argument text through each repair path beside one JSON parse of the text; and
// removeNoLines over 1,000 numbered lines beside splitting them at line feeds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "auth/user_info.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/search_replace.h"
#include "chat/service/working_space_apply.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/tools/diff_apply.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"

namespace kemor::chat::agents::tool::apply_bench {
namespace fs = std::filesystem;
namespace apply = ::kemor::chat::agents::tool::apply;
namespace svc = ::kemor::chat::service;
namespace kit = ::kemor::agent_graph::tool;

constexpr int kLines = 10000;

std::string FileText() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "    value_" + std::to_string(i) + " := compute(input, " + std::to_string(i) + ")\n";
  return text;
}

// A chat database, content store and working space over a folder holding the 10,000-line file.
struct Workspace {
  fs::path root;
  std::string path;
  std::string text = FileText();
  std::shared_ptr<svc::ChatWorkingSpaceServiceManager> manager;
  base::Context ctx;
  bool ok = false;

  Workspace() {
    root = fs::temp_directory_path() / ("kemor-applybench-" + std::to_string(::getpid()));
    fs::create_directories(root / "w");
    if (!std::getenv("KEMOR_RES_DIR")) {
      auto res = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "res";
      setenv("KEMOR_RES_DIR", res.c_str(), 1);
    }
    if (!storage::database::InitDatabaseWithPath((root / "local.db").string())) return;
    auto store = std::make_shared<chat::provider::LocalFileWorkingSpaceFileProvider>((root / "cache").string());
    manager = std::make_shared<svc::ChatWorkingSpaceServiceManager>(
        storage::database::ChatSnapshotTemplate(), storage::database::ChatWorkingSpaceFileTemplate(),
        storage::database::ChatWorkingSpaceFileReferenceTemplate(), store);
    svc::ResetWorkingSpaceState();
    svc::SetWorkingSpaceServiceManager(manager);
    svc::InstallWorkingSpaceApplyOperations();
    core::experiment::ConfigService().UpdateAll({{"client.diff.apply.auto.lint.rate", "0"},
                                                 {"client.diff.apply.auto.lint.rate.no_ide", "0"},
                                                 {"client.tool.content.from_ide.rate", "0"}});
    auto user = std::make_shared<auth::ZarnUserInfo>();
    user->Uid = "bench";
    auth::SetCachedUserInfo(user);
    definition::Snapshot s;
    s.id = "S1";
    s.sessionId = "s";
    s.ChatRecordId = "r1";
    s.status = "INIT";
    s.gmtCreate = s.gmtModified = 1000;
    if (!manager->Snapshots()->InsertSnapshot(s)) return;
    svc::SetCurrentSnapshot("s", s);
    path = (root / "w" / "main.go").string();
    definition::WorkspaceInfo ws;
    ws.WorkspaceFolders.push_back({(root / "w").string(), "w"});
    definition::IdeConfig ide;
    ide.ideSeries = "VSCode";
    ctx = base::WithValue(base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws),
                          core::transport::handler::rpc::kContextKeyIdeConfig, ide);
    ok = true;
  }
  ~Workspace() {
    svc::SetWorkingSpaceServiceManager(nullptr);
    auth::SetCachedUserInfo(nullptr);
    storage::database::Close();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The file as it was, and its working-space file prepared as the runtime prepares it.
  std::string Reset() {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    definition::DiffApplyParams p;
    p.stream = true;
    p.needSyncWorkingSpaceFile = true;
    p.needSave = true;
    p.sessionId = "s";
    p.chatRecordId = "r1";
    p.workingSpaceFile.fileId = path;
    p.workingSpaceFile.status = "GENERATING";
    return ::kemor::chat::tools::DiffApply(ctx, p).workingSpaceFileId;
  }
};

Workspace& Fixture() {
  static Workspace w;
  return w;
}

nlohmann::json Replacements(int blocks) {
  nlohmann::json list = nlohmann::json::array();
  for (int b = 0; b < blocks; ++b) {
    const int line = b * (kLines / blocks) + 7;
    list.push_back({{"original_text", "    value_" + std::to_string(line) + " := compute(input, " + std::to_string(line) + ")"},
                    {"new_text", "    value_" + std::to_string(line) + " := changed(input)"}});
  }
  return list;
}

void BM_SearchReplaceToFinish(benchmark::State& state) {
  auto& w = Fixture();
  if (!w.ok) {
    state.SkipWithError("workspace not ready");
    return;
  }
  auto tool = apply::NewSearchReplaceTool({"s", "r1", "", false, {}, "none"});
  const std::string args =
      nlohmann::json{{"file_path", w.path}, {"explanation", "x"}, {"replacements", Replacements(static_cast<int>(state.range(0)))}}
          .dump();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = w.Reset();
    auto input = std::make_shared<kit::ToolInput>();
    input->Arguments = args;
    input->Extra[apply::kExtraFileId] = id;
    state.ResumeTiming();
    auto r = (*tool)->Invoke(w.ctx, input);
    if (!r.ok() || r.Output->Content.find("success") == std::string::npos) {
      state.SkipWithError("search_replace did not succeed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchReplaceToFinish)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_SearchReplaceToFinishFloor(benchmark::State& state) {
  auto& w = Fixture();
  std::vector<apply::ReplacementChunk> chunks;
  for (const auto& r : Replacements(static_cast<int>(state.range(0)))) {
    chunks.push_back({r["original_text"].get<std::string>(), r["new_text"].get<std::string>(), false, std::nullopt});
  }
  const std::string blocks = apply::BuildSearchReplaceBlocks(chunks, false, false).text;
  for (auto _ : state) {
    auto r = svc::GetApplyFullContentBySearchReplace(w.text, blocks, "", "bench", false);
    benchmark::DoNotOptimize(r.content);
  }
}
BENCHMARK(BM_SearchReplaceToFinishFloor)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

// Argument texts of about 200 KB for each way SmartParse reads them.
std::string ArgumentText(int kind) {
  std::string passage;
  while (passage.size() < 100 * 1024) passage += "    value := compute(input, \"text\")\n";
  nlohmann::json one = {{"original_text", passage}, {"new_text", passage + "x"}};
  switch (kind) {
    case 0:
      return nlohmann::json{{"file_path", "/w/a.go"}, {"replacements", {one}}}.dump();
    case 1:
      return nlohmann::json{{"file_path", "/w/a.go"}, {"replacements", nlohmann::json::array({one}).dump()}}.dump();
    case 2: {
      std::string list = nlohmann::json::array({one}).dump();
      list.erase(list.size() - 3, 1);  // the closing quote of the last text
      return nlohmann::json{{"file_path", "/w/a.go"}, {"replacements", list}}.dump();
    }
    case 3:
      return nlohmann::json{{"file_path", "/w/a.go"}, {"replacements", nlohmann::json::array({one}).dump() + " trailing"}}.dump();
    default: {
      nlohmann::json tags = {{"file_path", "/w/a.go"}, {"replacements", "<parameter=original_text>\n" + passage}};
      std::string text = tags.dump();
      text.pop_back();
      text += ",\"new_text\":" + nlohmann::json(passage).dump() + ",\"original_text\":\"x\",\"new_text\":\"y\"}";
      return text;
    }
  }
}

void BM_SmartParse(benchmark::State& state) {
  const std::string text = ArgumentText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    apply::SearchReplaceRequest r;
    if (!apply::SmartParse(text, r)) {
      state.SkipWithError("not parsed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// 0 a list, 1 a text holding a list, 2 a missing quote, 3 text after the list, 4 parameter tags.
BENCHMARK(BM_SmartParse)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_SmartParseFloor(benchmark::State& state) {
  const std::string text = ArgumentText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SmartParseFloor)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

std::string NumberedLines() {
  std::string text;
  for (int i = 1; i <= 1000; ++i) text += fmt::format("{:>6}\xE2\x86\x92    value_{} := compute(input)\n", i, i);
  return text;
}

void BM_RemoveNoLines1000(benchmark::State& state) {
  const std::string text = NumberedLines();
  for (auto _ : state) {
    auto r = apply::removeNoLines(text);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RemoveNoLines1000)->Unit(benchmark::kMicrosecond);

void BM_RemoveNoLines1000Floor(benchmark::State& state) {
  const std::string text = NumberedLines();
  for (auto _ : state) {
    std::vector<std::string_view> lines;
    for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
      end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      lines.emplace_back(text.data() + pos, end - pos);
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_RemoveNoLines1000Floor)->Unit(benchmark::kMicrosecond);

}  // namespace kemor::chat::agents::tool::apply_bench
