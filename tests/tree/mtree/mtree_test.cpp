#include "tree/mtree/mtree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/test_util.h"

namespace kemor::tree::mtree {
namespace {

using kemor::testing::TempDir;
namespace fs = std::filesystem;

bool NothingIgnored(const std::string&, const std::string&, const StatDirEntry*) { return false; }

std::shared_ptr<MerkleTree> PlainTree(const std::string& root, std::vector<Option> extra = {}) {
  std::vector<Option> opts = {WithBaseIgnoreFunc(NothingIgnored), WithIndexIgnoreFunc(NothingIgnored)};
  opts.insert(opts.end(), extra.begin(), extra.end());
  return NewMerkleTree(root, opts);
}

void SetMTime(const std::string& path, time_t sec) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> Paths(const MerkleTree& t) {
  std::vector<std::string> out;
  (void)t.Iter([&](const MerkleNode& n) -> base::Status {
    out.push_back(n.RelativePath);
    return base::Ok();
  });
  return out;
}

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(MerkleHashes, LeavesAndFolders) {
  TempDir dir;
  dir.Write("empty.txt", "");
  dir.Write("d/f.go", "package d\n");
  fs::create_directories(dir.Path() / "nothing");
  auto t = PlainTree(dir.Path().string());
  ASSERT_TRUE(t->Build(nullptr));

  const MerkleNode* empty = t->FindNode("empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Hash, kEmptyDigest);
  EXPECT_EQ(empty->RHash, kEmptyDigest);
  EXPECT_EQ(empty->FileType, 0u);
  const MerkleNode* nothing = t->FindNode("nothing");
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(nothing->Hash, "");
  EXPECT_EQ(nothing->RHash, kEmptyDigest);
  // a folder of one indexing file: the digest of that file's digest text
  const MerkleNode* d = t->FindNode("d");
  const MerkleNode* f = t->FindNode("d/f.go");
  ASSERT_TRUE(d && f);
  EXPECT_EQ(f->Hash, Sha256Hex("package d\n"));
  EXPECT_EQ(d->RHash, Sha256Hex(f->Hash));
  EXPECT_EQ(d->Hash, Sha256Hex(f->Hash));
  EXPECT_EQ(t->GetVersion(), t->Root->RHash.substr(0, 7));
  EXPECT_EQ(t->Count(), std::make_tuple(int64_t{2}, int64_t{2}, int64_t{2}));
  EXPECT_EQ(NewMerkleTree("/x")->GetVersion(), "0000000");
}

TEST(MerkleHashes, NonIndexingFilesHashTheirPath) {
  TempDir dir;
  dir.Write("a.skip", "same");
  dir.Write("b.skip", "same");
  dir.Write("c.go", "package c\n");
  auto skip = [](const std::string&, const std::string& rel, const StatDirEntry*) { return rel.ends_with(".skip"); };
  auto t = NewMerkleTree(dir.Path().string(), {WithBaseIgnoreFunc(NothingIgnored), WithIndexIgnoreFunc(skip)});
  ASSERT_TRUE(t->Build(nullptr));
  const MerkleNode* a = t->FindNode("a.skip");
  const MerkleNode* b = t->FindNode("b.skip");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Hash, "");
  EXPECT_EQ(a->RHash, Sha256Hex("a.skip"));
  EXPECT_NE(a->RHash, b->RHash);
  const std::string before = t->Root->RHash;
  // editing a non-indexing file changes no hash of the tree
  dir.Write("a.skip", "other content");
  auto again = NewMerkleTree(dir.Path().string(), {WithBaseIgnoreFunc(NothingIgnored), WithIndexIgnoreFunc(skip)});
  ASSERT_TRUE(again->Build(nullptr));
  EXPECT_EQ(again->Root->RHash, before);
  // the root hash mixes the indexing file's content hash with the others' path hashes
  EXPECT_EQ(t->Root->Hash, Sha256Hex(t->FindNode("c.go")->Hash));
  EXPECT_EQ(t->Root->RHash, Sha256Hex(a->RHash + b->RHash + t->FindNode("c.go")->Hash));
}

TEST(MerkleFileType, SizeAndMinifiedBoundaries) {
  struct Case {
    std::string name;
    std::string content;
    int64_t size;
    uint32_t want;
  };
  const std::string l2048(2048, 'a'), l2049(2049, 'a');
  for (const Case& c : {Case{"a.txt", "text", 1048576, 0}, Case{"a.txt", "text", 1048577, FileTypeLarge},
                        Case{"a.js", l2049 + "\n", 3000, FileTypeLarge}, Case{"a.js", l2048 + "\n", 3000, 0},
                        Case{"a.js", l2048 + "\r\n", 3000, FileTypeLarge}, Case{"a.csv", l2049, 3000, 0},
                        Case{"a.css", "a\nb\nc\n" + std::string(3000, 'x'), 3000, 0}, Case{"Photo.PNG", "text", 10, FileTypeBinary},
                        Case{"a.js", std::string("a\0b", 3), 3, FileTypeBinary}}) {
    struct stat st {};
    st.st_mode = S_IFREG;
    st.st_size = c.size;
    EXPECT_EQ(ComputeFileType(c.name, c.content, &st), c.want) << c.name << " " << c.size;
  }
  struct stat dirSt {};
  dirSt.st_mode = S_IFDIR;
  dirSt.st_size = 5000000;
  EXPECT_EQ(ComputeFileType("x.png", "", &dirSt), 0u);
}

TEST(MerkleBuild, LimitsKeepTheFirstEntriesInNameOrder) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.Write("many/f" + std::to_string(i) + ".go", "package many\n");
  fs::create_directories(dir.Path() / "many/sub");
  {
    auto t = PlainTree(dir.Path().string(), {WithMaxDirFileNum(3)});
    ASSERT_TRUE(t->Build(nullptr));
    EXPECT_EQ(Paths(*t), (std::vector<std::string>{".", "many", "many/f0.go", "many/f1.go", "many/f2.go", "many/sub"}));
  }
  {
    auto t = PlainTree(dir.Path().string(), {WithMaxDirIndexingFileNum(4)});
    ASSERT_TRUE(t->Build(nullptr));
    EXPECT_TRUE(t->FindNode("many/f3.go")->Indexing);
    EXPECT_FALSE(t->FindNode("many/f4.go")->Indexing);
    EXPECT_EQ(std::get<2>(t->Count()), 4);
  }
  {
    auto t = PlainTree(dir.Path().string(), {WithMaxIndexingFileNum(2)});
    ASSERT_TRUE(t->Build(nullptr));
    EXPECT_EQ(t->Count(), std::make_tuple(int64_t{2}, int64_t{5}, int64_t{2}));
  }
}

TEST(MerkleBuild, FileLimitStopsTheWalk) {
  TempDir dir;
  for (const char* f : {"a/1", "a/2", "b/1", "b/2"}) dir.Write(f, "content of file\n");
  struct Case {
    int64_t limit;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{3, {".", "a", "a/1", "a/2", "b", "b/1"}}, Case{2, {".", "a", "a/1", "a/2"}}}) {
    auto t = PlainTree(dir.Path().string(), {WithMaxFileNum(c.limit)});
    ASSERT_TRUE(t->Build(nullptr));
    EXPECT_EQ(Paths(*t), c.want) << c.limit;
    EXPECT_EQ(t->MaxIndexingFileNum, c.limit);  // lowered to the file limit
  }
}

TEST(MerkleBuild, DepthLinksAndRoots) {
  TempDir dir;
  dir.Write("a/b/c/deep.txt", "deep content\n");
  dir.Write("real.txt", "real content\n");
  fs::create_symlink(dir.Path() / "real.txt", dir.Path() / "link.txt");
  fs::create_directory_symlink(dir.Path() / "a", dir.Path() / "linkdir");
  auto t = PlainTree(dir.Path().string(), {WithMaxDepth(3)});
  ASSERT_TRUE(t->Build(nullptr));
  EXPECT_EQ(Paths(*t), (std::vector<std::string>{".", "a", "a/b", "a/b/c", "real.txt"}));

  auto missing = PlainTree((dir.Path() / "missing").string());
  EXPECT_FALSE(missing->Build(nullptr));
  EXPECT_EQ(missing->Root, nullptr);

  auto file = PlainTree((dir.Path() / "real.txt").string());
  ASSERT_TRUE(file->Build(nullptr));
  EXPECT_EQ(file->Root->Type, kNodeTypeLeaf);
  EXPECT_EQ(file->Root->RelativePath, ".");
  EXPECT_EQ(std::get<1>(file->Count()), 1);

  auto viaLink = PlainTree((dir.Path() / "linkdir").string());
  ASSERT_TRUE(viaLink->Build(nullptr));
  EXPECT_NE(viaLink->FindNode("b"), nullptr);
}

// Unchanged modification time and size reuse the old hashes; a restored time with another size does not.
TEST(MerkleBuild, RebuildReusesHashesByTimeAndSize) {
  TempDir dir;
  std::string f = dir.Write("f.go", "package one\n");
  std::string g = dir.Write("g.go", "package two\n");
  SetMTime(f, 1000);
  SetMTime(g, 1000);
  auto old = PlainTree(dir.Path().string());
  ASSERT_TRUE(old->Build(nullptr));
  const std::string fHash = old->FindNode("f.go")->Hash;

  dir.Write("f.go", "package 1ne\n");  // same size, time put back
  dir.Write("g.go", "package two, longer\n");  // other size, time put back (as cp -p or tar x would)
  SetMTime(f, 1000);
  SetMTime(g, 1000);
  auto next = PlainTree(dir.Path().string());
  ASSERT_TRUE(next->Build(old.get()));
  EXPECT_EQ(next->FindNode("f.go")->Hash, fHash);
  EXPECT_EQ(next->FindNode("g.go")->Hash, Sha256Hex("package two, longer\n"));

  // an old leaf whose indexing flag differs is hashed afresh
  auto skipF = [](const std::string&, const std::string& rel, const StatDirEntry*) { return rel == "f.go"; };
  auto changed = NewMerkleTree(dir.Path().string(), {WithBaseIgnoreFunc(NothingIgnored), WithIndexIgnoreFunc(skipF)});
  ASSERT_TRUE(changed->Build(next.get()));
  EXPECT_EQ(changed->FindNode("f.go")->Hash, "");
  EXPECT_EQ(changed->FindNode("f.go")->RHash, Sha256Hex("f.go"));
}

TEST(MerkleNodes, LookupCountAndUnlink) {
  TempDir dir;
  for (const char* f : {"a/b/c.go", "a/d.go", "e.go"}) dir.Write(f, "package x\n");
  auto t = PlainTree(dir.Path().string());
  ASSERT_TRUE(t->Build(nullptr));
  EXPECT_EQ(t->FindNode(""), t->Root.get());
  EXPECT_EQ(t->FindNode("."), t->Root.get());
  EXPECT_EQ(t->FindNode("a//b/c.go"), t->FindNode("a/b/c.go"));
  EXPECT_EQ(t->FindNode("./a"), nullptr);
  EXPECT_EQ(t->FindNode("a/x"), nullptr);
  EXPECT_EQ(MerkleTree::countNodesInSubtree(t->Root.get()), std::make_tuple(int64_t{2}, int64_t{3}, int64_t{3}));
  EXPECT_EQ(MerkleTree::countNodesInSubtree(t->FindNode("a")), std::make_tuple(int64_t{2}, int64_t{2}, int64_t{2}));
  EXPECT_EQ(MerkleTree::getNodeDepth(t->FindNode("a/b/c.go")), 3);
  EXPECT_EQ(t->findParentNode(t->findNode("a/b")), t->findNode("a"));

  std::unique_lock lock(t->mtx());
  EXPECT_FALSE(t->removeNodeFromParent(t->Root.get()));
  MerkleNode* c = t->findNode("a/b/c.go");
  ASSERT_TRUE(t->removeNodeFromParent(c));
  MerkleNode* b = t->findNode("a/b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Children.empty());  // the folder stays, empty
  const std::string rootBefore = t->Root->RHash;
  // the ancestors only: b keeps its old hashes, so nothing above it changes
  ASSERT_TRUE(t->updateParentHashes(b));
  EXPECT_EQ(t->Root->RHash, rootBefore);
  ASSERT_TRUE(t->recursiveUpdateParentHash(b));
  EXPECT_EQ(b->RHash, kEmptyDigest);
  EXPECT_NE(t->Root->RHash, rootBefore);
  const std::string rootAfter = t->Root->RHash;
  ASSERT_TRUE(t->updateParentHashes(t->Root.get()));
  EXPECT_EQ(t->Root->RHash, rootAfter);
}

TEST(MerkleFile, SavesAndLoadsBothForms) {
  TempDir dir;
  dir.Write("src/<a>&b.go", "package src\n");
  dir.Write("src/empty", "");
  fs::create_directories(dir.Path() / "emptydir");
  auto t = PlainTree(dir.Path().string());
  ASSERT_TRUE(t->Build(nullptr));
  for (bool compress : {false, true}) {
    std::string path = dir.File(compress ? "tree.zst" : "tree.json");
    ASSERT_TRUE(SaveToFile(t.get(), path, compress));
    auto back = LoadFromFile(path, compress);
    ASSERT_TRUE(back) << back.error().String();
    EXPECT_EQ((*back)->Count(), t->Count());
    EXPECT_EQ((*back)->MaxFileNum, t->MaxFileNum);
    EXPECT_EQ(Paths(**back), Paths(*t));
    EXPECT_EQ((*back)->Root->RHash, t->Root->RHash);
    EXPECT_EQ((*back)->FindNode("src/<a>&b.go")->MTime, t->FindNode("src/<a>&b.go")->MTime);
    auto wrong = LoadFromFile(path, !compress);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().String().find(compress ? "failed to unmarshal merkle tree" : "failed to decompress data"),
              std::string::npos);
  }
  std::string text = kemor::testing::ReadFile(dir.Path() / "tree.json");
  EXPECT_NE(text.find("\\u003ca\\u003e\\u0026b.go"), std::string::npos);
  EXPECT_NE(text.find("\"simHasher\": null"), std::string::npos);
  auto j = *MarshalTree(*t, false);
  EXPECT_EQ(j.find("\"relativePath\":\"emptydir\",\"hash\":\"\",\"rhash\":\"" + kEmptyDigest + "\",\"indexing\":true,\"type\":\"node\","
                   "\"fileType\":0,\"mtime\":0}"),
            j.find("\"relativePath\":\"emptydir\""));
  // no temporary file is left beside the tree file
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.Path())) entries += e.path().filename().string().find("tree") != std::string::npos ? 1 : 0;
  EXPECT_EQ(entries, 2);
  EXPECT_EQ(kemor::testing::FileMode(dir.Path() / "tree.json"), 0644u);
}

TEST(MerkleFile, InvalidUtf8IsReplaced) {
  MerkleTree t;
  t.Root = std::make_shared<MerkleNode>();
  t.Root->RelativePath = std::string("bad\xff" "name");
  auto text = MarshalTree(t, false);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("bad\\ufffdname"), std::string::npos);
}

TEST(MerkleTreeReads, CloneListingsAndSizes) {
  TempDir dir;
  dir.Write("src/a.go", "package src\n");
  dir.Write("gen/x.skip", "skipped content\n");
  auto skip = [](const std::string&, const std::string& rel, const StatDirEntry*) { return rel.ends_with(".skip"); };
  auto t = NewMerkleTree(dir.Path().string(), {WithBaseIgnoreFunc(NothingIgnored), WithIndexIgnoreFunc(skip)});
  ASSERT_TRUE(t->Build(nullptr));
  auto c = t->Clone(true);
  EXPECT_EQ(Paths(*c), (std::vector<std::string>{".", "src", "src/a.go"}));
  EXPECT_EQ(c->Count(), std::make_tuple(int64_t{1}, int64_t{1}, int64_t{1}));
  EXPECT_EQ(c->Root->RHash, t->Root->RHash);  // hashes are copied, not recomputed
  EXPECT_EQ(t->GetAllLeafNode(true).size(), 1u);
  EXPECT_EQ(t->GetAllLeafNode(false).size(), 2u);
  EXPECT_EQ(t->GetRelPathLeafNode("gen", false).size(), 1u);
  EXPECT_TRUE(t->GetRelPathLeafNode("nope", false).empty());

  std::string ls = t->LsTree();
  EXPECT_EQ(ls.find(fmt::format("{:<8} {:<80} {}\n", "DIR", "gen", t->FindNode("gen")->RHash.substr(0, 12))), 0u);
  EXPECT_EQ(NewMerkleTree("/never")->LsTree(), fmt::format("{:<8} {:<80} \n", "DIR", ""));

  struct Case {
    int64_t bytes;
    const char* want;
  };
  for (const Case& f : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.00 KB"}, Case{1536, "1.50 KB"},
                        Case{1048576, "1.00 MB"}, Case{1073741824, "1.00 GB"}, Case{-5, "-5 B"}}) {
    EXPECT_EQ(formatBytes(f.bytes), f.want);
  }
  EXPECT_EQ(t->GetMemoryStats().TotalNodes, 5);

  // the reports' form: their title, counts and closing lines
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = ::open_memstream(&buf, &len);
  t->PrintMemoryStats(out);
  t->CompareWithSystemMemory(out);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  EXPECT_EQ(text.rfind("=== MerkleTree Memory Usage Statistics ===\nRoot Hash: " + t->Root->RHash + "\nTotal Nodes: 5\n", 0), 0u);
  EXPECT_NE(text.find("\n" + std::string(42, '=') + "\n=== MerkleTree vs System Memory Comparison ===\n"), std::string::npos);
  // the share of the heap is printed only when the allocator reports one (sanitizer allocators do not)
  const bool heapKnown = text.find("System Heap Allocation: 0 B\n") == std::string::npos;
  EXPECT_EQ(text.find("MerkleTree Percentage of System Heap: ") != std::string::npos, heapKnown);
  EXPECT_TRUE(text.ends_with("\n" + std::string(46, '=') + "\n"));
}

// The compressed form is one Zstandard frame that the zstd program accepts.
TEST(MerkleFile, CompressedFileIsZstandard) {
  TempDir dir;
  dir.Write("a.go", "package a\n");
  auto t = PlainTree(dir.Path().string());
  ASSERT_TRUE(t->Build(nullptr));
  std::string path = dir.File("tree.json");
  ASSERT_TRUE(SaveToFile(t.get(), path, true));
  EXPECT_EQ(std::system(("zstd -q -t '" + path + "'").c_str()), 0);
}

}  // namespace
}  // namespace kemor::tree::mtree

namespace kemor::tree::mtree {
namespace {

// Ignore functions that count their calls per path and leave out what the test names.
struct CountingIgnore {
  std::shared_ptr<std::map<std::string, int>> calls = std::make_shared<std::map<std::string, int>>();
  std::string indexIgnored;  // a path the index function leaves out of indexing
  std::vector<Option> Options(uint64_t* stamp) const {
    auto c = calls;
    auto skip = indexIgnored;
    return {WithBaseIgnoreFunc([c](const std::string&, const std::string& rel, const StatDirEntry*) {
              ++(*c)[rel];
              return false;
            }),
            WithIndexIgnoreFunc([c, skip](const std::string&, const std::string& rel, const StatDirEntry*) {
              ++(*c)[rel];
              return rel == skip;
            }),
            WithIgnoreStamp([stamp](const std::string&) { return *stamp; })};
  }
};

// A rebuild at the old tree's ignore stamp asks the ignore functions only about changed entries and
// non-indexing files; another stamp, no stamp or a tree read from its file asks about every entry. The
// result equals a fresh build either way.
TEST(MerkleBuild, RebuildKeepsVerdictsOfUnchangedEntriesAtTheSameStamp) {
  TempDir dir, store;
  std::string a = dir.Write("src/a.go", "package src\n");
  dir.Write("src/b.go", "package src // b\n");
  dir.Write("img.bin", "not indexed\n");
  struct Case {
    std::string name;
    uint64_t oldStamp, newStamp;
    bool fromFile, editA;
    std::map<std::string, int> want;  // calls per path during the rebuild
  };
  const std::map<std::string, int> all = {{".", 2}, {"img.bin", 2}, {"src", 2}, {"src/a.go", 2}, {"src/b.go", 2}};
  for (const Case& c : {Case{"same stamp", 7, 7, false, false, {{"img.bin", 1}}},
                        Case{"same stamp, edited file", 7, 7, false, true, {{"img.bin", 1}, {"src/a.go", 2}}},
                        Case{"other stamp", 7, 8, false, false, all}, Case{"no stamp", 0, 0, false, false, all},
                        Case{"read from the tree file", 7, 7, true, false, all}}) {
    SCOPED_TRACE(c.name);
    dir.Write("src/a.go", "package src\n");
    SetMTime(a, 1000);
    uint64_t stamp = c.oldStamp;
    CountingIgnore ig;
    ig.indexIgnored = "img.bin";
    auto old = NewMerkleTree(dir.Path().string(), ig.Options(&stamp));
    ASSERT_TRUE(old->Build(nullptr));
    if (c.fromFile) {
      ASSERT_TRUE(SaveToFile(old.get(), store.File("tree.json"), false));
      auto back = LoadFromFile(store.File("tree.json"), false);
      ASSERT_TRUE(back);
      old = *back;
    }
    if (c.editA) {
      dir.Write("src/a.go", "package src // edited\n");
      SetMTime(a, 1000);
    }
    stamp = c.newStamp;
    ig.calls->clear();
    auto next = NewMerkleTree(dir.Path().string(), ig.Options(&stamp));
    ASSERT_TRUE(next->Build(old.get()));
    EXPECT_EQ(*ig.calls, c.want);
    auto fresh = NewMerkleTree(dir.Path().string(), ig.Options(&stamp));
    ASSERT_TRUE(fresh->Build(nullptr));
    EXPECT_EQ(*MarshalTree(*next, false), *MarshalTree(*fresh, false));
    EXPECT_EQ(next->Count(), fresh->Count());
  }
}

// The walk reads a file once and hands its classification to the ignore functions; it equals what the
// classifier answers from the file itself.
TEST(MerkleBuild, WalkClassificationMatchesTheClassifier) {
  TempDir dir;
  struct Case {
    std::string name, content;
  };
  const std::vector<Case> cases = {{"text.go", "package text\n"},
                                   {"tiny.go", "0123456789"},
                                   {"eleven.go", "0123456789a"},
                                   {"nul.go", std::string("abc\0def ghij", 12)},
                                   {"png.dat", "\x89PNG\r\n\x1A\n0000000000"},
                                   {"min.js", std::string(3000, 'x') + "\n"},
                                   {"long.go", std::string(3000, 'x') + "\n"},
                                   {"crlf.js", std::string(2048, 'x') + "\r\n"},
                                   {"late.go", std::string(2000, 'a') + std::string(1, '\0')},
                                   {"pic.png", "plain text content"}};
  for (const auto& c : cases) dir.Write(c.name, c.content);
  auto seen = std::make_shared<std::map<std::string, util::IndexFileInfo>>();
  auto record = [seen](const std::string& root, const std::string& rel, const StatDirEntry* e) {
    if (e && !e->IsDir()) {
      EXPECT_NE(e->Classification(), nullptr) << rel;
      if (e->Classification()) (*seen)[rel] = *e->Classification();
    }
    (void)root;
    return false;
  };
  auto t = NewMerkleTree(dir.Path().string(), {WithBaseIgnoreFunc(NothingIgnored), WithIndexIgnoreFunc(record)});
  ASSERT_TRUE(t->Build(nullptr));
  for (const auto& c : cases) {
    ASSERT_TRUE(seen->count(c.name)) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(c.name).c_str(), &st), 0);
    EXPECT_EQ((*seen)[c.name], util::ClassifyIndexFile(c.name, st.st_size, c.content)) << c.name;
    // the classifier reading the file agrees (a fresh copy, so no cached answer is used)
    std::string copy = dir.Write("copy/" + c.name, c.content);
    EXPECT_EQ((*seen)[c.name], util::IsIndexFile(copy)) << c.name;
    // and the tree's own file bits come from the same bytes
    EXPECT_EQ(t->FindNode(c.name)->Hash, Sha256Hex(c.content)) << c.name;
    EXPECT_EQ(t->FindNode(c.name)->FileType, ComputeFileType(c.name, c.content.substr(0, 4096), &st)) << c.name;
  }
}

}  // namespace
}  // namespace kemor::tree::mtree
