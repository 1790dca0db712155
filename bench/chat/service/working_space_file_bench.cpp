#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "chat/provider/working_space_file_provider.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "util/file_io.h"

namespace {
namespace fs = std::filesystem;
using namespace kemor;

// A 4 KB file on disk and a working-space service over the chat database (opened here unless another
// benchmark of this program already did).
struct FirstEdit {
  fs::path root;
  std::string path, text;
  std::shared_ptr<chat::provider::LocalFileWorkingSpaceFileProvider> store;
  std::shared_ptr<chat::service::ChatWorkingSpaceServiceManager> svc;
  bool ok = false;

  FirstEdit() {
    root = fs::temp_directory_path() / ("kemor-wsfile-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    if (!std::getenv("KEMOR_RES_DIR")) {
      auto res = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "res";
      setenv("KEMOR_RES_DIR", res.c_str(), 1);
    }
    if (!storage::database::DataSource() && !storage::database::InitDatabaseWithPath((root / "local.db").string())) {
      return;
    }
    store = std::make_shared<chat::provider::LocalFileWorkingSpaceFileProvider>((root / "cache").string());
    svc = std::make_shared<chat::service::ChatWorkingSpaceServiceManager>(
        storage::database::ChatSnapshotTemplate(), storage::database::ChatWorkingSpaceFileTemplate(),
        storage::database::ChatWorkingSpaceFileReferenceTemplate(), store);
    for (int i = 0; i < 100; ++i) text += "    value_" + std::to_string(i) + " := compute(input, " + std::to_string(i) + ")\n";
    path = (root / "w" / "main.go").string();
    ok = static_cast<bool>(util::NewFile(path, text));
    chat::service::SetFileParallelMode(0);
  }
  ~FirstEdit() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

FirstEdit& FirstEditFixture() {
  static FirstEdit f;
  return f;
}

// The first edit of a file in a fresh session: initial local-file record and item, the new version's
// local-file record and item, their references, the content copies, the lock.
void BM_CreateWorkingSpaceFileFirst(benchmark::State& state) {
  auto& f = FirstEditFixture();
  if (!f.ok) {
    state.SkipWithError("fixture");
    return;
  }
  auto ctx = base::Background();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string session = "bench-" + std::to_string(n++);
    definition::Snapshot s;
    s.id = session + "-snap";
    s.sessionId = session;
    s.status = "INIT";
    s.gmtCreate = s.gmtModified = 1;
    (void)f.svc->Snapshots()->InsertSnapshot(s);
    chat::service::SetCurrentSnapshot(session, s);
    state.ResumeTiming();
    auto id = f.svc->CreateWorkingSpaceFile(ctx, session, f.path, "go", "MODIFIED", "GENERATING", "", "agent");
    state.PauseTiming();
    if (!id) {
      state.SkipWithError(id.error().String().c_str());
      break;
    }
    chat::service::ReleaseWorkingSpaceFileHold(*id);
    chat::service::DelWorkingSpaceFileIng(*id);
    chat::service::DelWorkingSpaceFileGeneratingContent(*id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWorkingSpaceFileFirst)->Unit(benchmark::kMicrosecond);

// Floor: the file's content written to the store once.
void BM_StoreContentOnce(benchmark::State& state) {
  auto& f = FirstEditFixture();
  if (!f.ok) {
    state.SkipWithError("fixture");
    return;
  }
  const std::string key = f.store->GenerateKey("floor", f.path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.store->Update("floor", key, f.text));
  }
}
BENCHMARK(BM_StoreContentOnce)->Unit(benchmark::kMicrosecond);

}  // namespace
