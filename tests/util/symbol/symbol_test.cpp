#include "util/symbol/symbol.h"

#include <gtest/gtest.h>

namespace kemor::util::symbol {
namespace {

TEST(Symbol, Ids) {
  EXPECT_EQ(HashQualifiedName(""), "e3b0c44298fc1c14");
  EXPECT_EQ(HashQualifiedName("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(HashQualifiedName("com.acme.Foo.bar(x,y)").size(), 16u);
  lang::indexer::UnifiedMethod m;
  m.MethodSignature = "void bar(int x, String y)";
  m.Args = {{"y", {}}, {"x", {}}};
  EXPECT_EQ(ExtractMethodName(m), "(x,y)");
  EXPECT_EQ(ExtractMethodName(lang::indexer::UnifiedMethod{}), "()");
  m.Args["zz"] = {};  // not in the signature: position -1 comes first
  EXPECT_EQ(ExtractMethodName(m), "(zz,x,y)");
}

TEST(Symbol, MetaNames) {
  struct Case {
    const char* lang;
    const char* meta;
    const char* symbol;
    const char* simple;
  } cases[] = {
      {"go", "a$b$c", "a@b$c", "a@b$c"},
      {"c/c++", "ns::A@file", "file", "file"},
      {"c/c++", "plain.Name", "plain.Name", "Name"},
      {"java", "com.acme.Foo", "com.acme.Foo", "Foo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertMeta2Symbol(c.lang, c.meta), c.symbol) << c.meta;
    EXPECT_EQ(GetClassSimpleSymbol(c.lang, c.meta), c.simple) << c.meta;
  }
}

}  // namespace
}  // namespace kemor::util::symbol
