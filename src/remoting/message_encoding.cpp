#include "remoting/message_encoding.h"

#include <utility>

#include "encrypt/encrypt.h"

namespace kemor::remoting {
namespace {
// The own variant of the crypto helpers trades the first and last thirds of its base64 text;
// trading them again gives the plain layout.
void TradeThirds(std::string& s) {
  size_t l = s.size(), t = l / 3;
  for (size_t i = 0; i < t; ++i) std::swap(s[i], s[l - t + i]);
}
}  // namespace

std::string EncodeMessage(std::string_view bytes) {
  std::string s = encrypt::CustomEncryptV1(bytes);
  TradeThirds(s);
  return s;
}

base::Result<std::string> DecodeMessage(std::string_view text) {
  std::string s(text);
  TradeThirds(s);
  return encrypt::CustomDecryptV1(s);
}

}  // namespace kemor::remoting
