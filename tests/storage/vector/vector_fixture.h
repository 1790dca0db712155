#pragma once
// A vector store under a temporary home folder, with a small workspace of real files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "storage/vector/vector.h"
#include "support/test_util.h"

namespace kemor::storage::vector::testing {

inline constexpr int kDim = 4;

class VectorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
    workspace = ws.Path().string();
  }
  void TearDown() override {
    CloseAllForTest();
    SetWikiItemSource(nullptr);
    ::unsetenv("KEMOR_HOME");
  }

  std::shared_ptr<SqliteVecClient> Open(const std::string& mode = "chat", int dim = kDim) {
    auto c = NewSqliteVecClient(workspace, "v6", mode, dim);
    EXPECT_TRUE(c) << (c ? "" : c.error().String());
    return c ? *c : nullptr;
  }

  // A workspace file of `lines` lines "<name> line <i>".
  std::string WriteFile(const std::string& name, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += name + " line " + std::to_string(i) + "\n";
    return ws.Write(name, text);
  }

  static StorageChunk Chunk(const std::string& id, const std::string& path, std::vector<float> v, uint32_t start = 0,
                            uint32_t end = 0) {
    StorageChunk c;
    c.ChunkId = id;
    c.FilePath = path;
    c.FileName = path.substr(path.rfind('/') + 1);
    c.StartLine = start;
    c.EndLine = end;
    c.Embedding = std::move(v);
    return c;
  }

  static VectorIndexRecord Record(const std::string& path, const std::string& id = "hash") {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return {path, id, now};
  }

  // Polls cond for up to ten seconds (sanitizer builds are slow).
  static bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
  }

  kemor::testing::TempDir home{"kvh"};
  kemor::testing::TempDir ws{"kvw"};
  std::string workspace;
};

}  // namespace kemor::storage::vector::testing
