#include <gtest/gtest.h>

#include "util/lang/lang_type.h"
#include "util/language.h"

namespace kemor::util {
namespace {

struct Case {
  std::string in, want;
};

TEST(LangTypeTable, GetLanguages) {
  const auto& table = lang::LangTypeMapping();
  ASSERT_TRUE(table.IsValid());
  EXPECT_EQ(table.LangToExts.size(), 101u);
  for (const Case& c : {Case{"Makefile", "makefile"}, Case{"makefile.am", "makefile"}, Case{"MAKEFILE", "makefile"},
                        Case{"GNUmakefile", "plainText"}, Case{"Dockerfile.dev", "dockerfile"},
                        Case{" Main.PY ", "python"}, Case{"style.sass", "css"}, Case{"notes.txt", "plainText"},
                        Case{"app.log", "plainText"}, Case{"build.gradle.kts", "kotlin"}, Case{"x.boo", "boo"},
                        Case{"script.pl", "perl"}, Case{"data.csv", "csv"}, Case{"name.", "plainText"},
                        Case{"untitled-3", "untitled"}, Case{"", "plainText"}, Case{"archive.tar.gz", "gz"},
                        Case{"a.vue", "vue"}, Case{"x.h", "c/c++"}}) {
    EXPECT_EQ(table.GetLanguages(c.in), c.want) << c.in;
  }
  EXPECT_EQ(table.LangToExts.at("prolog"), std::vector<std::string>{".pl"});
  lang::LangTypeSet bad;
  EXPECT_FALSE(bad.ReadJson("{not json").has_value());
  EXPECT_FALSE(bad.IsValid());
}

TEST(Languages, ByFilePath) {
  for (const Case& c : {Case{"Main.JAVA", "java"}, Case{"/x/Main.java", "java"}, Case{"/x/notes.abc", "abc"},
                        Case{"/src/README", "plainText"}, Case{"/a/Makefile", "makefile"},
                        Case{"/a/build.gradle.kts", "kotlin"}, Case{"/a/script.pl", "perl"}}) {
    EXPECT_EQ(GetLanguageByFilePath(c.in), c.want) << c.in;
  }
}

TEST(Languages, SuffixChain) {
  for (const Case& c : {Case{"/a/build.gradle.kts", "gradle"}, Case{"/a/x.kts", "kotlin"}, Case{"/a/s.pl", "perl"},
                        Case{"/src/GNUmakefile", "makefile"}, Case{"/app/Dockerfile", "dockerfile"},
                        Case{"/a/x.boo", "coco"}, Case{"/a/x.txt", "txt"}, Case{"/a/x.log", "plainText"},
                        Case{"/a/x.sass", "sass"}, Case{"/a/x.zig", "zig"}, Case{"/a/x.csproj", "csproj"},
                        Case{"/a/Main.JAVA", "java"}}) {
    EXPECT_EQ(GetLanguageExtByFilePath(c.in, false), c.want) << c.in;
  }
  EXPECT_EQ(GetFileLanguageSuffix("/a/b", true), "plainText");
  EXPECT_EQ(GetFileLanguageSuffix("/a/b.x", true), "others");
  EXPECT_EQ(GetFileLanguageSuffix("/a/b.x", false), "x");
  EXPECT_EQ(GetFileLanguageSuffix("untitled:Untitled-1", true), "untitled");
  EXPECT_EQ(GetFileLanguageSuffix("", true), "");
}

TEST(Languages, Tables) {
  EXPECT_EQ(GetNormFilePath("/repo/lib/x.jar!/com/a/B.class"), "com/a/B.java");
  EXPECT_EQ(GetNormFilePath("/out/B.class"), "/out/B.java");
  EXPECT_EQ(GetNormFilePath("/a/B.java"), "/a/B.java");
  EXPECT_EQ(GetNormFilePath("/a/x.jar"), "/a/x.jar");
  EXPECT_TRUE(IsGoCommonImport(""));
  EXPECT_TRUE(IsGoCommonImport("net/url"));
  EXPECT_FALSE(IsGoCommonImport("mylib/util"));
  EXPECT_TRUE(IsJavaCommonImport("org.mockitox.A"));
  EXPECT_FALSE(IsJavaCommonImport("com.acme.X"));
  EXPECT_EQ(GetRelateLanguage("vue"), (std::unordered_set<std::string>{"vue", "css", "javascript", "typescript"}));
  EXPECT_EQ(GetRelateLanguage("rust"), (std::unordered_set<std::string>{"rust"}));
  EXPECT_EQ(LangDataTypes().at("java").size(), 81u);
  EXPECT_EQ(LangDataTypes().at("c/c++").size(), 37u);
  EXPECT_EQ(GoStdPackages().size(), 45u);
  EXPECT_EQ(GetIndexedImportSet({}, "go", {{"fmt.Println", ""}, {".x", ""}, {"os", ""}}),
            (std::unordered_set<std::string>{"fmt", "os"}));
  EXPECT_EQ(GetIndexedImportSet({}, "java", {{"a.B", ""}}), (std::unordered_set<std::string>{"a.B"}));
  struct P {
    std::string path;
    int base;
  };
  for (const P& p : {P{"README", 50}, P{"a.ts", 80}, P{"a.yml", 50}, P{"a.TS", 50}, P{"cfg.json", 60}}) {
    for (int k = 0; k < 20; ++k) {
      int v = GetFilePriority(p.path);
      EXPECT_GE(v, p.base) << p.path;
      EXPECT_LE(v, p.base + 9) << p.path;
    }
  }
}

}  // namespace
}  // namespace kemor::util
