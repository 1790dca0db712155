#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/serializer/serializer.h"
#include "i18n/types/types.h"

namespace kemor::i18n {
namespace {

types::LanguageMap ParseOk(std::string_view text) {
  auto r = serializer::Parse(types::kFormatProperties, text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().String());
  return r ? *r : types::LanguageMap{};
}

TEST(PropertiesParse, Lines) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {"colon before equals stays in the key", "a:b=c", {{"a:b", "c"}}},
      {"colon separates without equals", "a: b", {{"a", "b"}}},
      {"empty key", "= x", {{"", "x"}}},
      {"comments, blanks and lines without separator add nothing", "! bang\n# hash\n\n   \nnoseparator\nk=v", {{"k", "v"}}},
      {"escaped backslash", "p=C:\\\\new", {{"p", "C:\\new"}}},
      {"newline and tab escapes", "m=a\\nb\\tc\\rd", {{"m", "a\nb\tc\rd"}}},
      {"braces stay escaped", "t=Use \\{name\\}", {{"t", "Use \\{name\\}"}}},
      {"other escapes stay literal", "u=\\u0041\\=", {{"u", "\\u0041\\="}}},
      {"no continuation lines", "a=x\\\nb=y", {{"a", "x\\"}, {"b", "y"}}},
      {"CRLF line ends and trimmed values", "a =  one  \r\nb=two\r\n", {{"a", "one"}, {"b", "two"}}},
      {"later line wins", "k=1\nk=2", {{"k", "2"}}},
      {"byte-order mark is kept in the first key", "\xEF\xBB\xBFk=v", {{"\xEF\xBB\xBFk", "v"}}},
  };
  for (const auto& c : cases) {
    auto got = ParseOk(c.text);
    std::map<std::string, std::string> flat;
    for (const auto& [k, v] : got) flat[k] = v->Value;
    EXPECT_EQ(flat, c.want) << c.name;
  }
}

TEST(PropertiesParse, LineLengthLimit) {
  // 65,535 bytes plus the line end fit; one byte more fails the whole parse.
  std::string fits = "k=" + std::string(serializer::kMaxLineBytes - 3, 'x') + "\nz=1";
  auto ok = ParseOk(fits);
  EXPECT_EQ(ok.at("k")->Value.size(), serializer::kMaxLineBytes - 3);
  EXPECT_EQ(ok.at("z")->Value, "1");

  std::string tooLong = "k=" + std::string(serializer::kMaxLineBytes - 2, 'x');  // 65,536 bytes, no line end
  auto bad = serializer::Parse(types::kFormatProperties, tooLong);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().String().starts_with("error reading properties content: ")) << bad.error().String();
}

TEST(PropertiesSerialize, SortedEscapedAndRoundTrips) {
  types::LanguageMap m;
  m["b"] = types::MakeValue("two");
  m["a"] = types::MakeValue("C:\\new\nline\tTab");
  m["c"] = types::MakeValue("Hello \\{name\\} {x}");
  m["skipped"] = nullptr;
  auto out = serializer::Serialize(types::kFormatProperties, m);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "a=C:\\\\new\\nline\\tTab\nb=two\nc=Hello \\{name\\} {x}");

  auto back = ParseOk(*out);
  ASSERT_EQ(back.size(), 3u);
  for (const char* k : {"a", "b", "c"}) EXPECT_EQ(back.at(k)->Value, m.at(k)->Value) << k;

  auto lead = ParseOk(*serializer::Serialize(types::kFormatProperties, {{"k", types::MakeValue("  spaced")}}));
  EXPECT_EQ(lead.at("k")->Value, "spaced");
  EXPECT_EQ(*serializer::Serialize(types::kFormatProperties, {}), "");
}

TEST(SerializerFactory, UnsupportedFormat) {
  auto r = serializer::Parse("json", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "unsupported file format: json");
  EXPECT_FALSE(serializer::Serialize("yaml", {}).has_value());
}

TEST(LoaderConfigValidate, Messages) {
  auto remote = [](std::string url, std::string fmt, int t = 0, int r = 0, int cd = 0) {
    auto c = std::make_shared<types::RemoteLoaderConfig>();
    c->URL = std::move(url);
    c->fileFormat = std::move(fmt);
    c->TimeoutSeconds = t;
    c->RetryCount = r;
    c->CacheDuration = cd;
    return c;
  };
  auto file = [](std::string path, std::string fmt) {
    auto c = std::make_shared<types::FileLoaderConfig>();
    c->ResourcePath = std::move(path);
    c->fileFormat = std::move(fmt);
    return c;
  };
  auto memory = [](std::optional<types::Resources> r) {
    auto c = std::make_shared<types::MemoryLoaderConfig>();
    c->resources = std::move(r);
    return c;
  };
  struct Case {
    std::shared_ptr<types::ILoaderConfig> config;
    std::string want;  // "" means valid
  };
  const Case cases[] = {
      {remote("ftp://x", "properties"), "URL must start with http:// or https://"},
      {remote("", "properties"), "URL cannot be empty"},
      {remote("HTTPS://x", "properties"), "URL must start with http:// or https://"},
      {remote("https://x", "json"), "invalid file format: json"},
      {remote("https://x", "properties", -1), "timeout seconds cannot be negative"},
      {remote("https://x", "properties", 0, -1), "retry count cannot be negative"},
      {remote("https://x", "properties", 0, 0, -1), "cache duration cannot be negative"},
      {remote("http://x", "properties", 30, 3, 180), ""},
      {file("", "properties"), "resource path cannot be empty"},
      {file("/tmp", "xml"), "invalid file format: xml"},
      {file("/tmp", "properties"), ""},
      {memory(std::nullopt), "resources cannot be nil"},
      {memory(types::Resources{}), "resources cannot be empty"},
      {memory(types::Resources{{"", {{"k", types::MakeValue("v")}}}}), "language cannot be empty"},
      {memory(types::Resources{{"en_US", {{"", types::MakeValue("v")}}}}), "translation key cannot be empty for language: en_US"},
      {memory(types::Resources{{"en_US", {{"k", nullptr}}}}), "translation value cannot be nil for key: k, language: en_US"},
      {std::make_shared<types::EmbedLoaderConfig>(), "file system cannot be nil"},
  };
  for (const auto& c : cases) {
    auto st = c.config->Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().String();
    } else {
      ASSERT_FALSE(st.has_value()) << c.want;
      EXPECT_EQ(st.error().String(), c.want);
    }
  }
}

TEST(Types, LanguagesKeysAndPlurals) {
  EXPECT_TRUE(types::IsValidLanguage("en_US"));
  EXPECT_TRUE(types::IsValidLanguage("zh_CN"));
  EXPECT_FALSE(types::IsValidLanguage("en-US"));
  EXPECT_EQ(types::SplitKey("error.code.10500"), (std::vector<std::string>{"error", "code", "10500"}));

  types::TranslationValue v{"value", "", "", "other", {{"menu", "In menu"}}};
  EXPECT_EQ(v.GetPlural(0), "other");
  EXPECT_EQ(v.GetPlural(-1), "other");
  EXPECT_EQ(v.GetPlural(1), "value");
  EXPECT_EQ(v.GetText("menu"), "In menu");
  EXPECT_EQ(v.GetText("absent"), "value");
  EXPECT_EQ(v.GetText(""), "value");
}

TEST(Types, TimeText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30.500000000Z", "2024-03-01T10:20:30.5Z"},
      {"2024-03-01T12:20:30+02:00", "2024-03-01T10:20:30Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = types::ParseTime(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(types::FormatTime(*t), c.out) << c.in;
  }
  EXPECT_EQ(types::FormatTime(base::TimePoint{}), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(types::ParseTime("2024-03-01 10:20:30").has_value());
  EXPECT_FALSE(types::ParseTime("1200-03-01T10:20:30Z").has_value());  // beyond what a time point holds

  types::ResourceMetadata md;
  md.language = "en_US";
  md.MD5Hash = "abc";
  md.KeyCount = 3;
  md.ModTime = *types::ParseTime("2024-03-01T10:20:30Z");
  nlohmann::ordered_json j = md;
  EXPECT_EQ(j.dump(), R"({"language":"en_US","md5_hash":"abc","file_size":0,"mod_time":"2024-03-01T10:20:30Z","load_time":"0001-01-01T00:00:00Z","key_count":3,"file_format":""})");
  types::ResourceMetadata back;
  from_json(nlohmann::json::parse(j.dump()), back);
  EXPECT_EQ(back.ModTime, md.ModTime);
  EXPECT_EQ(back.KeyCount, 3);
}

}  // namespace
}  // namespace kemor::i18n
