#include "lang/xml/split/xml_splitter.h"

namespace kemor::lang::xml::split {

XmlCodeSplitter::XmlCodeSplitter() : misc_(indexer::misc::NewMiscCodeSplitter()) {
  misc_->WithChunkSize(500).WithStartLine(0);
}

std::shared_ptr<XmlCodeSplitter> NewXmlCodeSplitter(const std::string&) { return std::make_shared<XmlCodeSplitter>(); }

base::Status XmlCodeSplitter::Parse(const std::string& filePath, const std::string& code) {
  filePath_ = filePath;
  code_ = code;
  return base::Ok();
}

base::Result<indexer::SplitResult> XmlCodeSplitter::GetChunks() {
  (void)misc_->Parse(filePath_, code_);
  return misc_->GetChunks();
}

void XmlCodeSplitter::Close() { misc_->Close(); }

}  // namespace kemor::lang::xml::split
