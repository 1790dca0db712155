// Text libraries: RE2, yaml-cpp, CLI11, cmark-gfm, gumbo, ICU, uchardet, cppjieba.
#include <CLI/CLI.hpp>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>
#include <gumbo.h>
#include <re2/re2.h>
#include <uchardet/uchardet.h>
#include <unicode/brkiter.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <yaml-cpp/yaml.h>

#include <cppjieba/Jieba.hpp>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

TEST(Re2, GoSyntaxNamedGroups) {
  RE2 re(R"((?P<key>[a-z_]+)\s*=\s*(?P<value>\d+))");
  ASSERT_TRUE(re.ok()) << re.error();
  const std::map<std::string, int>& groups = re.NamedCapturingGroups();
  EXPECT_EQ(groups.at("key"), 1);
  EXPECT_EQ(groups.at("value"), 2);

  std::string key;
  int value = 0;
  EXPECT_TRUE(RE2::PartialMatch("set max_tokens = 4096;", re, &key, &value));
  EXPECT_EQ(key, "max_tokens");
  EXPECT_EQ(value, 4096);
  EXPECT_FALSE(RE2::FullMatch("max_tokens = many", re));

  std::string text = "a=1 b=2";
  EXPECT_EQ(RE2::GlobalReplace(&text, re, R"(\2:\1)"), 2);
  EXPECT_EQ(text, "1:a 2:b");

  // Go's syntax has no look-around or back-references: such patterns are refused.
  for (const char* bad : {"foo(?=bar)", R"((a)\1)", "(?P<x>a"}) {
    RE2 refused(bad, RE2::Quiet);
    EXPECT_FALSE(refused.ok()) << bad;
  }
}

TEST(YamlCpp, ParseAndEmit) {
  YAML::Node doc = YAML::Load(
      "name: kemor\n"
      "limits:\n"
      "  tokens: 8192\n"
      "  ratio: 0.5\n"
      "tags: [cli, \"ai tools\"]\n"
      "empty: ~\n");
  EXPECT_EQ(doc["name"].as<std::string>(), "kemor");
  EXPECT_EQ(doc["limits"]["tokens"].as<int>(), 8192);
  EXPECT_DOUBLE_EQ(doc["limits"]["ratio"].as<double>(), 0.5);
  ASSERT_TRUE(doc["tags"].IsSequence());
  EXPECT_EQ(doc["tags"][1].as<std::string>(), "ai tools");
  EXPECT_TRUE(doc["empty"].IsNull());
  EXPECT_FALSE(doc["absent"].IsDefined());

  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "path" << YAML::Value << "a: b" << YAML::Key << "list" << YAML::Value
      << YAML::Flow << std::vector<int>{1, 2} << YAML::EndMap;
  ASSERT_TRUE(out.good()) << out.GetLastError();
  YAML::Node back = YAML::Load(out.c_str());
  EXPECT_EQ(back["path"].as<std::string>(), "a: b");
  EXPECT_EQ(back["list"][1].as<int>(), 2);

  EXPECT_THROW(YAML::Load("key: [unclosed"), YAML::ParserException);
  EXPECT_THROW(doc["name"].as<int>(), YAML::BadConversion);
}

TEST(Cli11, SubcommandAndFlags) {
  CLI::App app{"tool"};
  bool json = false;
  auto* serve = app.add_subcommand("serve", "run the server");
  int port = 0;
  int verbose = 0;
  std::string socket;
  serve->add_option("--port", port)->check(CLI::Range(1, 65535));
  serve->add_flag("-v", verbose);
  serve->add_option("--socket", socket);
  app.add_flag("--json", json);

  std::vector<const char*> argv = {"tool", "--json", "serve", "--port", "8080", "-vv", "--socket=/tmp/s"};
  ASSERT_NO_THROW(app.parse(static_cast<int>(argv.size()), argv.data()));
  EXPECT_TRUE(json);
  EXPECT_TRUE(serve->parsed());
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(verbose, 2);
  EXPECT_EQ(socket, "/tmp/s");

  CLI::App strict{"tool"};
  int p2 = 0;
  strict.add_subcommand("serve")->add_option("--port", p2)->check(CLI::Range(1, 65535));
  std::vector<const char*> out_of_range = {"tool", "serve", "--port", "70000"};
  EXPECT_THROW(strict.parse(static_cast<int>(out_of_range.size()), out_of_range.data()), CLI::ValidationError);
  CLI::App unknown{"tool"};
  std::vector<const char*> extra = {"tool", "--nope"};
  EXPECT_THROW(unknown.parse(static_cast<int>(extra.size()), extra.data()), CLI::ExtrasError);
}

std::string MarkdownToHtml(const std::string& md, bool tables) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  if (tables) cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  std::string out = html;
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

TEST(CmarkGfm, TableExtension) {
  const std::string md =
      "# Tools\n\n"
      "| Name | Kind |\n"
      "|------|:----:|\n"
      "| rg   | *search* |\n";
  std::string html = MarkdownToHtml(md, true);
  EXPECT_NE(html.find("<h1>Tools</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<table>"), std::string::npos) << html;
  EXPECT_NE(html.find("<th>Name</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td align=\"center\"><em>search</em></td>"), std::string::npos) << html;
  // Without the extension the same text stays a paragraph.
  EXPECT_EQ(MarkdownToHtml(md, false).find("<table>"), std::string::npos);
}

const GumboNode* FindElement(const GumboNode* node, GumboTag tag, const char* attr, const char* value) {
  if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboElement& el = node->v.element;
  if (el.tag == tag) {
    const GumboAttribute* a = gumbo_get_attribute(&el.attributes, attr);
    if (a != nullptr && std::string(a->value) == value) return node;
  }
  for (unsigned i = 0; i < el.children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(el.children.data[i]);
    if (const GumboNode* hit = FindElement(child, tag, attr, value)) return hit;
  }
  return nullptr;
}

TEST(Gumbo, FindsElementByTagAndAttribute) {
  // Unclosed tags, as real pages have them.
  const std::string html =
      "<html><body><p>intro<ul><li><a href='/a' class=x>first</a>"
      "<li><a href=\"/docs/start\" class=\"nav main\">Start here</a></ul></body>";
  GumboOutput* out = gumbo_parse(html.c_str());
  const GumboNode* a = FindElement(out->root, GUMBO_TAG_A, "class", "nav main");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(gumbo_get_attribute(&a->v.element.attributes, "href")->value, "/docs/start");
  ASSERT_EQ(a->v.element.children.length, 1u);
  auto* text = static_cast<const GumboNode*>(a->v.element.children.data[0]);
  ASSERT_EQ(text->type, GUMBO_NODE_TEXT);
  EXPECT_STREQ(text->v.text.text, "Start here");
  EXPECT_EQ(FindElement(out->root, GUMBO_TAG_A, "class", "missing"), nullptr);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

// Converts between UTF-8 and a named charset with ICU.
std::string Convert(const std::string& in, const char* to, const char* from) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(in.size() * 4 + 16, '\0');
  int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), in.data(),
                           static_cast<int32_t>(in.size()), &status);
  if (U_FAILURE(status)) return "ICU: " + std::string(u_errorName(status));
  out.resize(n);
  return out;
}

TEST(Uchardet, DetectsGbkAndUtf8) {
  const std::string utf8 =
      "中华人民共和国是世界上人口最多的国家之一，首都是北京。"
      "这个程序用来检测文本的字符编码，然后把文本转换为统一的格式保存。"
      "我们今天在会议上讨论了新的开发计划和测试方法。";
  std::string gbk = Convert(utf8, "GBK", "UTF-8");
  ASSERT_NE(gbk, utf8);
  ASSERT_EQ(gbk.rfind("ICU:", 0), std::string::npos) << gbk;

  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> accept;
  };
  const Case cases[] = {
      {"gbk", gbk, {"GB18030", "GBK", "GB2312"}},
      {"utf8", utf8, {"UTF-8"}},
  };
  for (const Case& c : cases) {
    uchardet_t det = uchardet_new();
    ASSERT_EQ(uchardet_handle_data(det, c.bytes.data(), c.bytes.size()), 0);
    uchardet_data_end(det);
    std::string charset = uchardet_get_charset(det);
    uchardet_delete(det);
    EXPECT_NE(std::find(c.accept.begin(), c.accept.end(), charset), c.accept.end()) << c.name << ": " << charset;
    if (c.name == "gbk") {
      EXPECT_EQ(Convert(c.bytes, "UTF-8", charset.c_str()), utf8);
    }
  }
}

TEST(Icu, WordBreakOfMixedText) {
  const std::string text = "Kemor reads 北京 code, fast! v2.5 don't";
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  it->setText(u);
  std::vector<std::string> words;
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (it->getRuleStatus() == UBRK_WORD_NONE) continue;  // spaces and punctuation
    std::string w;
    u.tempSubStringBetween(start, end).toUTF8String(w);
    words.push_back(w);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"Kemor", "reads", "北京", "code", "fast", "v2.5", "don't"}));
}

TEST(CppJieba, SegmentsChineseWithDictionaries) {
  const auto dict = ResDir() / "jieba";
  // A missing dictionary aborts the process inside cppjieba; fail cleanly instead.
  for (const char* f : {"jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8"}) {
    ASSERT_TRUE(std::filesystem::exists(dict / f)) << dict / f;
  }
  // The segmenters without the keyword extractor, which would also load the idf table.
  cppjieba::DictTrie trie((dict / "jieba.dict.utf8").string(), (dict / "user.dict.utf8").string());
  cppjieba::HMMModel model((dict / "hmm_model.utf8").string());
  cppjieba::MixSegment mix(&trie, &model);
  cppjieba::QuerySegment query(&trie, &model);
  struct Case {
    std::string sentence;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"我来到北京清华大学", {"我", "来到", "北京", "清华大学"}},
      {"他来到了网易杭研大厦", {"他", "来到", "了", "网易", "杭研", "大厦"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    mix.Cut(c.sentence, words, true);
    EXPECT_EQ(words, c.want) << c.sentence;
  }
  std::vector<std::string> search;
  query.Cut("清华大学", search, true);
  EXPECT_NE(std::find(search.begin(), search.end(), "清华"), search.end());
  EXPECT_NE(std::find(search.begin(), search.end(), "大学"), search.end());
}

}  // namespace
}  // namespace kemor::smoke
