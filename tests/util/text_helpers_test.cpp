#include "util/text_helpers.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

TEST(TextHelpers, LettersAndLineHeads) {
  struct Case {
    const char* s;
    bool want;
  } cases[] = {{"123 ,.!", false}, {"", false}, {"Ж", true}, {"a", true}, {"中", true}, {"  7中", true}, {"١٢", false}};
  for (const auto& c : cases) EXPECT_EQ(ContainsEnglishOrChinese(c.s), c.want) << c.s;
  EXPECT_EQ(GetLineHeadString("\t  x = 1", " \t"), "\t  ");
  EXPECT_EQ(GetLineHeadString("", " \t"), "");
  EXPECT_EQ(GetLineHeadString("    ", " "), "    ");
}

TEST(TextHelpers, PathsAndNames) {
  EXPECT_EQ(GetModuleSuffixPath("a.b.c"), (std::vector<std::string>{"a.b.c", "b.c", "c"}));
  EXPECT_EQ(GetModuleSuffixPath("abc"), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(GetReverseFilePath("C:\\proj\\a.ts"), "a.ts/proj");
  EXPECT_EQ(GetReverseFilePath("/src/App.vue"), "App.vue/src/");
  EXPECT_EQ(GetReverseFilePath("a//b"), "b/a");
  EXPECT_EQ(ToCamelCase({"foo", "", "bar", "éa"}), "FooBarÉa");
  struct Lower {
    std::string s;
    bool want;
  } lower[] = {{"abc", true}, {"Abc", false}, {"", false}, {"中文", true}, {"é", false}, {"_x", false}, {"\xdf", true}};
  for (const auto& c : lower) EXPECT_EQ(IsFirstRuneLowerCase(c.s), c.want) << c.s;
}

TEST(TextHelpers, CommonPrefixSuffix) {
  struct Case {
    std::string src, tgt, a, b;
    bool ok;
  } cases[] = {
      {"x();\nfoo()\nbar()\n", "foo()\nbar()\nbaz()", "foo()\nbar()", "baz()", true},
      {"abc", "xyz", "", "", false},
      {"  call(foo()", "foo()\nnext()", "foo()", "next()", true},  // a longer source line may end with it
      {"", "a", "", "", false},
  };
  for (const auto& c : cases) {
    auto [a, b, ok] = CommonPrefixSuffix(c.src, c.tgt);
    EXPECT_EQ(a, c.a) << c.src;
    EXPECT_EQ(b, c.b) << c.src;
    EXPECT_EQ(ok, c.ok) << c.src;
  }
}

TEST(TextHelpers, LinesByOffset) {
  const std::string code = "ab\ncd";
  for (int off : {0, 1, 2}) EXPECT_EQ(GetLineByOffset(code, off, 0).value(), "ab") << off;
  for (int off : {3, 4, 5}) EXPECT_EQ(GetLineByOffset(code, off, 0).value(), "cd") << off;
  EXPECT_EQ(GetLineByOffset(code, 6, 0).error().String(), "offset is invalid");
  EXPECT_EQ(GetLineByOffset(code, -1, 0).error().String(), "offset is invalid");
  EXPECT_EQ(GetLineByOffset(code, 0, 1).value(), "cd");
  EXPECT_EQ(GetLineByOffset(code, 0, 5).value(), "");
  EXPECT_EQ(GetLineByOffset("é\nx", 2, 0).value(), "x");  // offsets count characters
  auto r = RemoveLineByOffset("a\nbb\nc", 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<0>(*r), "a\nc");
  EXPECT_EQ(std::get<1>(*r), 1);
  EXPECT_EQ(std::get<2>(*r), "bb");
  EXPECT_FALSE(RemoveLineByOffset("a", 9).has_value());
}

TEST(TextHelpers, LineShapes) {
  EXPECT_EQ(GetLineableFileContent("a\n\nb", 10, false), "10| a\n12| b");
  EXPECT_EQ(GetLineableFileContent("a\n\nb", 10, true), "10| a\n11| \n12| b");
  EXPECT_EQ(Indent("a\n\n   \n\tb", "  ", 2), "    a\n\n   \n    \tb");
  EXPECT_EQ(TrimLeadingSpaces("  a\n\t b\nc  "), "a\nb\nc  ");
  EXPECT_EQ(GetFirstAndLastLine("one"), (std::pair<std::string, std::string>{"one", ""}));
  EXPECT_EQ(GetFirstAndLastLine("a\nb\nc"), (std::pair<std::string, std::string>{"a", "c"}));
}

TEST(TextHelpers, JavaTables) {
  auto keys = InitPrimitiveType({"char->int->long->float->double", "byte -> short->int->long->float->double"});
  for (const char* k : {"char_int", "java.lang.Character_double", "byte_byte", "short_double", "java.lang.Byte_short"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
  EXPECT_FALSE(keys.count("int_char"));
  EXPECT_TRUE(IsJavaKeyword("goto"));
  EXPECT_FALSE(IsJavaKeyword("String"));
  EXPECT_TRUE(IsJavaPrimitiveType("void"));
  EXPECT_EQ(JavaPrimitiveObject("int"), "java.lang.Integer");
  EXPECT_EQ(JavaPrimitiveObject("void"), "");
}

}  // namespace
}  // namespace kemor::util
