#pragma once
// Resource file formats. The one format is a ".properties" dialect: key=value lines (":" when a line has
// no "="), "#" and "!" comments, no continuation lines; only \\, \n, \t and \r are unescaped, so "\{"
// and "\}" reach the translator as written.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "i18n/types/types.h"

namespace kemor::i18n::serializer {

// Longest line (with its line end) the reader takes.
inline constexpr size_t kMaxLineBytes = 65536;

class ResourceSerializer {
 public:
  virtual ~ResourceSerializer() = default;
  virtual std::string Name() const = 0;
  virtual base::Result<types::LanguageMap> Parse(std::string_view content) const = 0;
  virtual base::Result<std::string> Serialize(const types::LanguageMap& m) const = 0;
  virtual types::FileFormat SupportedFormat() const = 0;
};

class PropertiesSerializer final : public ResourceSerializer {
 public:
  std::string Name() const override { return name_; }
  base::Result<types::LanguageMap> Parse(std::string_view content) const override;
  base::Result<std::string> Serialize(const types::LanguageMap& m) const override;
  types::FileFormat SupportedFormat() const override { return std::string(types::kFormatProperties); }

 private:
  std::string name_ = "properties_serializer";
};
std::shared_ptr<PropertiesSerializer> NewPropertiesSerializer();

class SerializerFactory {
 public:
  void RegisterSerializer(std::shared_ptr<ResourceSerializer> s);
  base::Result<std::shared_ptr<ResourceSerializer>> GetSerializer(std::string_view format) const;
  base::Result<types::LanguageMap> Parse(std::string_view format, std::string_view content) const;
  base::Result<std::string> Serialize(std::string_view format, const types::LanguageMap& m) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<types::FileFormat, std::shared_ptr<ResourceSerializer>, std::less<>> serializers_;
};
// A factory with the properties serializer registered.
std::shared_ptr<SerializerFactory> NewSerializerFactory();

// Through the package's default factory.
base::Result<types::LanguageMap> Parse(std::string_view format, std::string_view content);
base::Result<std::string> Serialize(std::string_view format, const types::LanguageMap& m);

}  // namespace kemor::i18n::serializer
