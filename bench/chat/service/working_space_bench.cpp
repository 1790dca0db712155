#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "chat/provider/working_space_file_provider.h"
#include "chat/service/working_space_service.h"
#include "core/transport/comm_server.h"
#include "ide/editor_link.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "util/file_io.h"

namespace {
namespace fs = std::filesystem;
using namespace kemor;

constexpr int kVersions = 50;

// A chat database and content store holding 50 versions of one 4 KB file; the newest is applied, the
// others finished.
struct VersionedFile {
  fs::path root;
  std::string path;
  std::shared_ptr<chat::service::ChatWorkingSpaceServiceManager> svc;
  std::vector<std::string> keys;
  bool ok = false;

  VersionedFile() {
    root = fs::temp_directory_path() / ("kemor-wsbench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    if (!std::getenv("KEMOR_RES_DIR")) {
      // Benchmarks sit in build/bench; the run-time files in build/bin/res.
      auto res = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "res";
      setenv("KEMOR_RES_DIR", res.c_str(), 1);
    }
    if (!storage::database::InitDatabaseWithPath((root / "local.db").string())) return;
    auto store = std::make_shared<chat::provider::LocalFileWorkingSpaceFileProvider>((root / "cache").string());
    svc = std::make_shared<chat::service::ChatWorkingSpaceServiceManager>(
        storage::database::ChatSnapshotTemplate(), storage::database::ChatWorkingSpaceFileTemplate(),
        storage::database::ChatWorkingSpaceFileReferenceTemplate(), store);
    path = (root / "w" / "main.go").string();
    std::string text;
    for (int i = 0; i < 100; ++i) text += "    value_" + std::to_string(i) + " := compute(input, " + std::to_string(i) + ")\n";
    for (int v = 0; v < kVersions; ++v) {
      definition::WorkingSpaceFile f;
      f.id = "item-" + std::to_string(v);
      f.sessionId = "s";
      f.snapshotId = "snap";
      f.fileId = path;
      f.contentType = "FULL";
      f.type = "LOCAL_FILE";
      f.key = store->GenerateKey(f.id, path);
      f.status = v == kVersions - 1 ? "APPLIED" : (v % 2 ? "REJECTED" : "ACCEPTED");
      f.mode = "MODIFIED";
      f.version = std::to_string(v);
      f.localId = "local";
      f.extra = "{}";
      f.gmtCreate = 1000 + v;
      if (!storage::database::ChatWorkingSpaceFileTemplate()->InsertWorkingSpaceFile(f)) return;
      if (!store->Update(f.id, f.key, text + std::to_string(v) + "\n")) return;
      keys.push_back(f.key);
    }
    ok = true;
  }
  ~VersionedFile() {
    storage::database::Close();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

VersionedFile& Fixture() {
  static VersionedFile f;
  return f;
}

void BM_GetLastStableContent50Versions(benchmark::State& st) {
  auto& f = Fixture();
  if (!f.ok) {
    st.SkipWithError("fixture");
    return;
  }
  base::Context ctx;
  for (auto _ : st) {
    auto r = f.svc->getLastStableContent(ctx, "s", f.path, std::to_string(kVersions - 1), true, false);
    if (!r || r->version != std::to_string(kVersions - 2)) {
      st.SkipWithError("wrong target");
      return;
    }
    benchmark::DoNotOptimize(r->content);
  }
}
BENCHMARK(BM_GetLastStableContent50Versions);

// Floor: the 50 rows alone, and the 50 store files read one after another.
void BM_Floor_List50Rows(benchmark::State& st) {
  auto& f = Fixture();
  if (!f.ok) {
    st.SkipWithError("fixture");
    return;
  }
  auto files = storage::database::ChatWorkingSpaceFileTemplate();
  for (auto _ : st) {
    auto rows = files->ListWorkingSpaceFileByFileId("s", f.path);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Floor_List50Rows);

void BM_Floor_Read50Files(benchmark::State& st) {
  auto& f = Fixture();
  if (!f.ok) {
    st.SkipWithError("fixture");
    return;
  }
  for (auto _ : st) {
    for (const auto& key : f.keys) {
      auto c = util::GetFileContent(key);
      benchmark::DoNotOptimize(c);
    }
  }
}
BENCHMARK(BM_Floor_Read50Files);

// One file push answered by a test editor over a socket pair: the version's view, its counts and
// message, the request and the editor's answer.
void BM_SyncWorkingSpaceFileRoundTrip(benchmark::State& st) {
  auto& f = Fixture();
  kemor::testing::EditorLink link;
  if (!f.ok || !link.Ok()) {
    st.SkipWithError("fixture");
    return;
  }
  auto item = storage::database::ChatWorkingSpaceFileTemplate()->GetWorkingSpaceFile("item-" +
                                                                                    std::to_string(kVersions - 1));
  if (!item) {
    st.SkipWithError("no item");
    return;
  }
  link.editor.Handle("workingSpaceFile/sync", [](const nlohmann::json&) { return nlohmann::json(); });
  const base::Context ctx = link.Ctx();
  definition::DiffInfo diff;
  diff.add = 3;
  diff.del = 1;
  for (auto _ : st) {
    f.svc->SyncWorkingSpaceFile(ctx, *item, "MODIFIED", kVersions, diff, {}, "", "", "");
  }
  if (link.editor.Requests("workingSpaceFile/sync").size() != static_cast<size_t>(st.iterations())) {
    st.SkipWithError("pushes lost");
  }
}
BENCHMARK(BM_SyncWorkingSpaceFileRoundTrip);

// Floor: the same request body, written once before the loop, sent and answered over the same kind of link.
void BM_Floor_EditorRequestRoundTrip(benchmark::State& st) {
  auto& f = Fixture();
  kemor::testing::EditorLink link;
  auto item = f.ok ? storage::database::ChatWorkingSpaceFileTemplate()->GetWorkingSpaceFile(
                         "item-" + std::to_string(kVersions - 1))
                   : base::Result<definition::WorkingSpaceFile>(base::Fail("fixture"));
  if (!link.Ok() || !item) {
    st.SkipWithError("fixture");
    return;
  }
  link.editor.Handle("workingSpaceFile/sync", [](const nlohmann::json&) { return nlohmann::json(); });
  const base::Context ctx = link.Ctx();
  definition::WorkingSpaceFileSyncResult push;
  push.workingSpaceFile = item->ToVO(kVersions, "", {}, {}, "");
  push.type = "MODIFIED";
  const std::string body = definition::Json(push).dump();
  for (auto _ : st) {
    auto r = core::transport::SendRequestWithTimeout(ctx, "workingSpaceFile/sync", body, nullptr,
                                                     std::chrono::seconds(3));
    if (!r) {
      st.SkipWithError(("send failed: " + r.error().String()).c_str());
      return;
    }
  }
}
BENCHMARK(BM_Floor_EditorRequestRoundTrip);

}  // namespace
