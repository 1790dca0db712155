// Catalogue rows as prompt records: levels and dotted paths follow parent links within the given list.
#include <gtest/gtest.h>

#include "dizuvedu/storage/storage_service.h"

namespace kemor::dizuvedu::storage {
namespace {

definition::AgentWikiCatalog Entry(std::string id, std::string name, std::string parent, std::string files = "") {
  definition::AgentWikiCatalog c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.parent_id = std::move(parent);
  c.dependent_files = std::move(files);
  c.description = "about " + c.name;
  return c;
}

TEST(ConvertToDocumentCatalogs, LevelsPathsAndFields) {
  struct Case {
    const char* name;
    std::vector<definition::AgentWikiCatalog> in;
    std::vector<int64_t> levels;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"chain A<-B<-C", {Entry("a", "A", ""), Entry("b", "B", "a"), Entry("c", "C", "b")}, {0, 1, 2}, {"A", "A.B", "A.B.C"}},
      {"child listed first", {Entry("c", "C", "b"), Entry("b", "B", "a"), Entry("a", "A", "")}, {2, 1, 0}, {"A.B.C", "A.B", "A"}},
      {"parent outside the list", {Entry("b", "B", "gone")}, {0}, {"B"}},
      {"two-entry loop", {Entry("x", "X", "y"), Entry("y", "Y", "x")}, {1, 1}, {"Y.X", "X.Y"}},
      {"self parent", {Entry("s", "S", "s")}, {0}, {"S"}},
  };
  for (const auto& c : cases) {
    auto out = ConvertToDocumentCatalogs(c.in, "wh");
    ASSERT_EQ(out.size(), c.in.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].level, c.levels[i]) << c.name << " #" << i;
      EXPECT_EQ(out[i].full_path, c.paths[i]) << c.name << " #" << i;
      EXPECT_EQ(out[i].warehouse_id, "wh");
      EXPECT_EQ(out[i].document_id, "doc_wh");
      EXPECT_EQ(out[i].url, out[i].description);
    }
  }
  auto top = ConvertToDocumentCatalogs({Entry("a", "A", "", ""), Entry("b", "B", "a", "x.go, y.go,")}, "n");
  EXPECT_FALSE(top[0].parent_id.has_value());
  EXPECT_TRUE(top[0].dependent_file.empty());
  EXPECT_EQ(top[1].parent_id.value_or(""), "a");
  EXPECT_EQ(top[1].dependent_file, (std::vector<std::string>{"x.go", " y.go", ""}));
}

}  // namespace
}  // namespace kemor::dizuvedu::storage
