#pragma once
// temporary: replaced by the real package (XML support). The chat splitter of XML files: the misc
// splitter (chunk size 500, start line 0, bytes/3 counter) over every file; the mapper road comes with
// the XML parser.
#include <memory>
#include <string>

#include "lang/indexer/misc/misc_splitter.h"

namespace kemor::lang::xml::split {

class XmlCodeSplitter final : public indexer::CodeSplitter {
 public:
  XmlCodeSplitter();
  base::Status Parse(const std::string& filePath, const std::string& code) override;
  base::Result<indexer::SplitResult> GetChunks() override;
  void Close() override;

 private:
  std::string filePath_;
  std::string code_;
  std::shared_ptr<indexer::misc::MiscCodeSplitter> misc_;
};

std::shared_ptr<XmlCodeSplitter> NewXmlCodeSplitter(const std::string& workspace);

}  // namespace kemor::lang::xml::split
