#include "i18n/serializer/serializer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kemor::i18n::serializer {
namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// \\ -> \, \n -> LF, \t -> TAB, \r -> CR; any other backslash sequence stays as written.
std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[i + 1];
      if (n == '\\') { out += '\\'; ++i; continue; }
      if (n == 'n') { out += '\n'; ++i; continue; }
      if (n == 't') { out += '\t'; ++i; continue; }
      if (n == 'r') { out += '\r'; ++i; continue; }
    }
    out += v[i];
  }
  return out;
}

// "\{" and "\}" are kept; every other backslash is doubled; LF, TAB and CR become \n, \t and \r.
std::string Escape(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\') {
      if (i + 1 < v.size() && (v[i + 1] == '{' || v[i + 1] == '}')) {
        out += '\\';
        out += v[++i];
      } else {
        out += "\\\\";
      }
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

base::Result<types::LanguageMap> PropertiesSerializer::Parse(std::string_view content) const {
  types::LanguageMap out;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    // The line with its end; a last line without LF counts one byte for it too.
    size_t withEnd = end - pos + 1;
    if (withEnd > kMaxLineBytes) {
      return base::Fail(base::Error("token too long").Wrap("error reading properties content"));
    }
    std::string_view line = content.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    size_t sep = line.find('=');
    if (sep == std::string_view::npos) sep = line.find(':');
    if (sep == std::string_view::npos) continue;
    std::string key(TrimSpace(line.substr(0, sep)));
    out.insert_or_assign(std::move(key), types::MakeValue(Unescape(TrimSpace(line.substr(sep + 1)))));
  }
  return out;
}

base::Result<std::string> PropertiesSerializer::Serialize(const types::LanguageMap& m) const {
  std::vector<const types::LanguageMap::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) {
    if (e.second) entries.push_back(&e);
  }
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\n';
    out += entries[i]->first;
    out += '=';
    out += Escape(entries[i]->second->Value);
  }
  return out;
}

std::shared_ptr<PropertiesSerializer> NewPropertiesSerializer() { return std::make_shared<PropertiesSerializer>(); }

void SerializerFactory::RegisterSerializer(std::shared_ptr<ResourceSerializer> s) {
  if (!s) return;
  std::unique_lock lock(mu_);
  serializers_[s->SupportedFormat()] = std::move(s);
}

base::Result<std::shared_ptr<ResourceSerializer>> SerializerFactory::GetSerializer(std::string_view format) const {
  std::shared_lock lock(mu_);
  auto it = serializers_.find(format);
  if (it == serializers_.end()) return base::Failf("unsupported file format: {}", format);
  return it->second;
}

base::Result<types::LanguageMap> SerializerFactory::Parse(std::string_view format, std::string_view content) const {
  auto s = GetSerializer(format);
  if (!s) return base::Fail(s.error());
  return (*s)->Parse(content);
}

base::Result<std::string> SerializerFactory::Serialize(std::string_view format, const types::LanguageMap& m) const {
  auto s = GetSerializer(format);
  if (!s) return base::Fail(s.error());
  return (*s)->Serialize(m);
}

std::shared_ptr<SerializerFactory> NewSerializerFactory() {
  auto f = std::make_shared<SerializerFactory>();
  f->RegisterSerializer(NewPropertiesSerializer());
  return f;
}

namespace {
SerializerFactory& DefaultFactory() {
  static const std::shared_ptr<SerializerFactory> factory = NewSerializerFactory();
  return *factory;
}
}  // namespace

base::Result<types::LanguageMap> Parse(std::string_view format, std::string_view content) {
  return DefaultFactory().Parse(format, content);
}

base::Result<std::string> Serialize(std::string_view format, const types::LanguageMap& m) {
  return DefaultFactory().Serialize(format, m);
}

}  // namespace kemor::i18n::serializer
