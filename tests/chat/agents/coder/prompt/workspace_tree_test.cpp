// The workspace trees of a first turn over registered tree doubles, and the modified- and rejected-file
// notes over the editor's read_file and a stored working space.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "chat/agents/coder/prompt/workspace_tree.h"
#include "chat/service/working_space_fixture.h"
#include "core/experiment/experimental_center.h"
#include "prompt/context_detail.h"
#include "tree/merkle_tree.h"
#include "tree/tree_double.h"
#include "util/text_diff.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder::prompt {
namespace {

using EditorJson = nlohmann::json;

using ::kemor::tree::testing::TreeDouble;

class WorkspaceTrees : public ::kemor::tree::testing::TreeFolders {
};

TEST_F(WorkspaceTrees, OneFolderTakesTheWholeBudget) {
  auto t = Folder("/ws/one", 2, 5, "src\n│   main.go");
  EXPECT_EQ(BuildWorkspaceTrees(folders_), "\n[/ws/one]\nsrc\n│   main.go");
  ASSERT_EQ(t->Rendered().size(), 1u);
  EXPECT_EQ(t->Rendered()[0].MaxTokens, 3000);
  EXPECT_EQ(t->Rendered()[0].IndentChars, "│   ");
  EXPECT_FALSE(t->Rendered()[0].OnlyIndexing);
}

TEST_F(WorkspaceTrees, FoldersShareTheBudgetByWeight) {
  // weights: 10 + 2 × 10 = 30 and 4 + 2 × 3 = 10
  auto a = Folder("/ws/a", 10, 10, "a-tree");
  auto b = Folder("/ws/b", 4, 3, "b-tree");
  EXPECT_EQ(BuildWorkspaceTrees(folders_), "\n[/ws/a]\na-tree\n[/ws/b]\nb-tree");
  EXPECT_EQ(a->Rendered().at(0).MaxTokens, 2250);
  EXPECT_EQ(b->Rendered().at(0).MaxTokens, 750);
}

TEST_F(WorkspaceTrees, ThirtyEqualFoldersGetTheFloorEach) {
  std::vector<std::shared_ptr<TreeDouble>> trees;
  for (int i = 0; i < 30; ++i) trees.push_back(Folder("/ws/f" + std::to_string(i), 1, 1, "t"));
  (void)BuildWorkspaceTrees(folders_);
  for (const auto& t : trees) EXPECT_EQ(t->Rendered().at(0).MaxTokens, 100);
}

TEST_F(WorkspaceTrees, CapsAndSharesAtTheirEdges) {
  struct Case {
    size_t n;
    int cap;
  } caps[] = {{0, 3000}, {1, 3000}, {2, 2900}, {30, 100}, {31, 3000}};
  for (const auto& c : caps) EXPECT_EQ(WorkspaceTreeCap(c.n), c.cap) << c.n;
  EXPECT_EQ(WorkspaceTreeShare(2, 1, 1000), 100);  // floor
  EXPECT_EQ(WorkspaceTreeShare(2, 5, 0), 3000);    // nothing counted
  EXPECT_EQ(WorkspaceTreeShare(1, 1, 1000), 3000);
}

TEST_F(WorkspaceTrees, EmptyWeightlessAndDotFoldersAreLeftOut) {
  auto weightless = Folder("/ws/none", 0, 0, "never");
  Folder("/ws/dot", 1, 0, ".");
  Folder("/ws/empty", 1, 0, "");
  folders_.push_back({"", "no uri"});
  EXPECT_EQ(BuildWorkspaceTrees(folders_), "\n");
  EXPECT_TRUE(weightless->Rendered().empty());
  // A weightless folder still counts among the folders: two others share a three-folder cap.
  folders_.clear();
  registered_.clear();
  auto w = Folder("/ws/w0", 0, 0, "x");
  auto x = Folder("/ws/x", 1, 0, "x");
  auto y = Folder("/ws/y", 1, 0, "y");
  EXPECT_EQ(BuildWorkspaceTrees(folders_), "\n[/ws/x]\nx\n[/ws/y]\ny");
  EXPECT_EQ(x->Rendered().at(0).MaxTokens, 1500);
  EXPECT_EQ(y->Rendered().at(0).MaxTokens, 1500);
  // An unregistered folder gets the temporary tree, which renders nothing.
  EXPECT_EQ(BuildWorkspaceTrees({{"file:///ws/unknown", "u"}}), "\n");
}

// ---- modified files ----

class ModifiedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link_.Ok());
    link_.editor.Handle("tool/invoke", [this](const EditorJson& p) -> std::expected<EditorJson, kemor::testing::RpcError> {
      const std::string path = p["parameters"]["file_path"];
      std::lock_guard lock(mu_);
      asked_.push_back(path);
      auto it = editor_.find(path);
      EditorJson a = it == editor_.end() ? EditorJson{{"success", false}, {"errorMessage", "file not open"}}
                                         : EditorJson{{"success", true}, {"result", {{"content", it->second}}}};
      a["toolCallId"] = p["toolCallId"];
      return a;
    });
  }
  definition::ContextItem Item(const std::string& path, const std::string& agentContent) {
    definition::ContextItem i;
    i.identifier = i.key = path;
    i.value = agentContent;
    return i;
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  kemor::testing::EditorLink link_;
  std::mutex mu_;
  std::map<std::string, std::string> editor_;
  std::vector<std::string> asked_;
};

TEST_F(ModifiedFiles, DiffsWithinTheLineLimitAreShownInFull) {
  const std::string before = "a\nb\nc\nd\ne\n", after = "a\nB\nc\nD\ne\nf\n";
  editor_["/p/src/x.go"] = after;
  auto diff = ::kemor::util::GetDiff(before, after);
  ASSERT_TRUE(diff);
  size_t pieces = 1 + std::count(diff->begin(), diff->end(), '\n');
  std::string shown;
  {
    size_t third = 0;
    for (int i = 0; i < 3; ++i) third = diff->find('\n', third) + 1;
    shown = diff->substr(third);
  }
  auto items = std::vector{Item("/p/src/x.go", before)};

  auto full = ModifiedFileNotes(link_.Ctx(), items, "/p", -1, static_cast<int64_t>(pieces) - 3, "diff");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0]->Identifier, "/p/src/x.go");
  EXPECT_EQ(full[0]->ProviderName, "modifiedFile");
  EXPECT_TRUE(full[0]->ContextItems.empty());
  EXPECT_EQ(full[0]->RenderedContent, "The user has made the following changes to the file src/x.go:\n```\n" + shown +
                                          "\n```\nPlease ensure the changes are not ignored in subsequent file edits\n");

  const std::string shortNote = "The user has made some changes to the file src/x.go\n";
  auto over = ModifiedFileNotes(link_.Ctx(), items, "/p", -1, static_cast<int64_t>(pieces) - 4, "diff");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]->RenderedContent, shortNote);
  auto plain = ModifiedFileNotes(link_.Ctx(), items, "/p", -1, 1000, "plain");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0]->RenderedContent, shortNote);
  // Outside the project the path stays absolute.
  auto outside = ModifiedFileNotes(link_.Ctx(), items, "", -1, 1000, "plain");
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0]->RenderedContent, "The user has made some changes to the file /p/src/x.go\n");
}

TEST_F(ModifiedFiles, NewestItemsUpToTheLimitInWorkingSpaceOrder) {
  std::vector<definition::ContextItem> items;
  for (int i = 1; i <= 5; ++i) {
    const std::string path = "/p/f" + std::to_string(i);
    items.push_back(Item(path, "old\n"));
    editor_[path] = "new\n";
  }
  struct Case {
    int64_t limit;
    std::vector<std::string> notes;
  } cases[] = {
      {3, {"/p/f3", "/p/f4", "/p/f5"}},
      {-1, {"/p/f1", "/p/f2", "/p/f3", "/p/f4", "/p/f5"}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const size_t askedBefore = Asked().size();
    auto notes = ModifiedFileNotes(link_.Ctx(), items, "/p", c.limit, 200, "diff");
    std::vector<std::string> ids;
    for (const auto& n : notes) ids.push_back(n->Identifier);
    EXPECT_EQ(ids, c.notes);
    EXPECT_EQ(Asked().size() - askedBefore, c.notes.size());
  }
}

TEST_F(ModifiedFiles, UnchangedUnreadableAndNonTextItemsGiveNoNote) {
  editor_["/p/same"] = "x\n";
  editor_["/p/json"] = "x\n";
  auto nonText = Item("/p/json", "");
  nonText.value = EditorJson{{"k", 1}};
  auto notes = ModifiedFileNotes(link_.Ctx(), {Item("/p/same", "x\n"), Item("/p/gone", "y\n"), nonText}, "/p", -1,
                                 200, "diff");
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(Asked().size(), 3u);
}

// The turn's notes through the session's current working space and the rate flag.
class WorkingSpaceNotes : public chat::service::testing::WorkingSpaceFixture {
 protected:
  void SetUp() override {
    WorkingSpaceFixture::SetUp();
    chat::service::SetWorkingSpaceServiceManager(svc_);
    link_->editor.Handle("tool/invoke", [this](const EditorJson& p) -> std::expected<EditorJson, kemor::testing::RpcError> {
      const std::string path = p["parameters"]["file_path"];
      EditorJson a{{"success", true}, {"result", {{"content", path == a_ ? "edited by user\n" : "agent a\n"}}}};
      a["toolCallId"] = p["toolCallId"];
      return a;
    });
  }
  void TearDown() override {
    ::kemor::core::experiment::ConfigService().UpdateAll({});
    chat::service::SetWorkingSpaceServiceManager(nullptr);
    WorkingSpaceFixture::TearDown();
  }
  // A version of path in the snapshot with the status and content.
  void File(const std::string& session, const std::string& snapshot, const std::string& path,
            const std::string& status, const std::string& content = "agent a\n") {
    ASSERT_EQ(tmp_.Write(std::filesystem::path(path).filename().string(), content), path);
    auto f = svc_->createSingleWorkingSpaceFile(ctx_, session, snapshot, path, "MODIFIED", "1", "", "go", content,
                                                status, "", "", "agent");
    ASSERT_TRUE(f) << f.error().String();
    definition::WorkingSpaceFileReference ref{::kemor::util::NewUUID(), f->id, snapshot, path,
                                               std::string(chat::service::ReferenceModeNewed)};
    ASSERT_TRUE(svc_->References()->InsertWorkingSpaceFileReference(ref));
  }
  std::string a_ = (tmp_.Path() / "a.go").string();
};

TEST_F(WorkingSpaceNotes, TheCurrentSnapshotsFilesAreComparedWithTheEditor) {
  chat::service::SetCurrentSnapshot("s", AddSnapshot("S1", "s", "r1", "INIT", 1000));
  const std::string b = (tmp_.Path() / "b.go").string();
  File("s", "S1", a_, "APPLIED");
  File("s", "S1", b, "APPLIED");
  auto items = svc_->GetCurrentContexts(ctx_, "s");
  ASSERT_TRUE(items) << items.error().String();
  ASSERT_EQ(items->size(), 2u);
  for (const auto& item : *items) {
    EXPECT_TRUE(item.key == a_ || item.key == b) << item.key;
    EXPECT_EQ(item.identifier, item.key);
    EXPECT_EQ(item.value, "agent a\n");
  }

  auto notes = BuildModifiedFileNotes(ctx_, "s", tmp_.Path().string());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->Identifier, a_);
  EXPECT_NE(notes[0]->RenderedContent.find("to the file a.go:\n```\n"), std::string::npos);

  ::kemor::core::experiment::ConfigService().UpdateAll({{"client.file.change.append.new.rate", "0"}});
  EXPECT_TRUE(BuildModifiedFileNotes(ctx_, "s", tmp_.Path().string()).empty());
  auto none = svc_->GetCurrentContexts(ctx_, "no-such-session");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "current snapshot not exists");
}

TEST_F(WorkingSpaceNotes, OnlyFilesNewlyRejectedInThePreviousTurnAreNamed) {
  for (int i = 1; i <= 3; ++i) AddRecord("s", "r" + std::to_string(i), 1000 * i);
  AddSnapshot("S1", "s", "r1", "INIT", 1100);
  AddSnapshot("S2", "s", "r2", "INIT", 2100);
  const std::string kept = (tmp_.Path() / "kept.go").string(), fresh = (tmp_.Path() / "fresh.go").string(),
                    accepted = (tmp_.Path() / "ok.go").string();
  File("s", "S1", kept, "REJECTED");
  File("s", "S2", kept, "REJECTED");
  File("s", "S2", fresh, "REJECTED");
  File("s", "S2", accepted, "ACCEPTED");

  auto third = getRejectedFilesPaths(ctx_, "s", "r3");
  ASSERT_TRUE(third) << third.error().String();
  EXPECT_EQ(*third, std::vector<std::string>{fresh});
  // The second turn compares its previous snapshot with nothing.
  auto second = getRejectedFilesPaths(ctx_, "s", "r2");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::vector<std::string>{kept});
  for (const char* none : {"r1", "r9"}) {
    auto r = getRejectedFilesPaths(ctx_, "s", none);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty()) << none;
  }
  EXPECT_FALSE(compareSnapshotsForRejectedFiles(ctx_, "S2", "missing"));
  auto note = RejectedFileNote(fresh);
  EXPECT_EQ(note->ProviderName, "file");
  EXPECT_EQ(note->RenderedContent, "The user has rejected the changes to the file " + fresh + ".\n");
}

TEST_F(WorkingSpaceNotes, APreviousTurnWithoutSnapshotNamesNothing) {
  for (int i = 1; i <= 3; ++i) AddRecord("s", "r" + std::to_string(i), 1000 * i);
  AddSnapshot("S1", "s", "r1", "INIT", 1100);
  File("s", "S1", a_, "REJECTED");
  auto r = getRejectedFilesPaths(ctx_, "s", "r3");
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace kemor::chat::agents::coder::prompt
