#include "util/lang/lang_type.h"

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"
#include "util/lang/language_json.h"

namespace kemor::util::lang {
namespace {

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t c = s.find(',', start);
    out.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) return out;
    start = c + 1;
  }
}

}  // namespace

void LangTypeSet::AddExtension(const std::string& lang, const std::string& ext) {
  LangToExts[lang].push_back(ext);
  ExtToLang.try_emplace(ext, lang);  // the first language of an extension keeps it
}

void LangTypeSet::AddPrefix(const std::string& lang, const std::string& prefix) { PrefixToLang[prefix] = lang; }

base::Status LangTypeSet::ReadJson(std::string_view jsonStr) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(jsonStr);
    if (!doc.is_object()) return base::Fail(std::string("language document is not an object"));
    for (const char* key : {"prefix", "suffix"}) {
      if (doc.contains(key) && !doc[key].is_object()) return base::Fail(base::Errorf("{} is not an object", key));
      if (doc.contains(key)) {
        for (const auto& [lang, list] : doc[key].items()) list.get<std::string>();
      }
    }
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
  if (doc.contains("suffix")) {
    for (const auto& [lang, list] : doc["suffix"].items()) {
      for (const auto& ext : SplitComma(list.get<std::string>())) AddExtension(lang, ext);
    }
  }
  if (doc.contains("prefix")) {
    for (const auto& [lang, list] : doc["prefix"].items()) {
      for (const auto& p : SplitComma(list.get<std::string>())) AddPrefix(lang, p);
    }
  }
  return base::Ok();
}

bool isVscodeUntitled(std::string_view uri) { return uri.substr(0, 8) == "untitled"; }

std::string LangTypeSet::GetLanguages(std::string_view fileName) const {
  std::string name(fileName);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t a = name.find_first_not_of(" \t\n\r\v\f");
  size_t b = name.find_last_not_of(" \t\n\r\v\f");
  name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
  if (!ext.empty()) {
    if (auto it = ExtToLang.find(ext); it != ExtToLang.end()) return it->second;
  }
  for (const auto& [prefix, lang] : PrefixToLang) {
    if (name.rfind(prefix, 0) == 0) return lang;
  }
  size_t s = ext.find_first_not_of("./\\ ");
  size_t e = ext.find_last_not_of("./\\ ");
  if (s != std::string::npos) return ext.substr(s, e - s + 1);
  if (isVscodeUntitled(name)) return "untitled";
  return "plainText";
}

LangTypeSet BuildLangTypeSet() {
  LangTypeSet set = NewLangTypeSet();
  if (auto st = set.ReadJson(kLanguageJson); !st) {
    common::logging::Infof("Failed to parse language.json: {}", st.error());
  }
  return set;
}

const LangTypeSet& LangTypeMapping() {
  static const LangTypeSet table = BuildLangTypeSet();
  return table;
}

}  // namespace kemor::util::lang
