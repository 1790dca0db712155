#pragma once
// Back-flow tests: the reporter posts to a loopback server; consent, flags and the codebase status are
// set per test and restored afterwards.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <zlib.h>

#include "auth/user_info.h"
#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter_fixture.h"
#include "encrypt/encrypt.h"
#include "service/back_flow/gate.h"

namespace kemor::service::back_flow {

class BackFlowTest : public core::telemetry::ReporterTest {
 protected:
  void TearDown() override {
    SetCodebaseStatusSource(nullptr);
    config::LocalDataPolicy().SetSignStatus("DISAGREE");
    core::experiment::ConfigService().UpdateAll({});
    auth::SetCachedUserInfo(nullptr);
    ReporterTest::TearDown();
  }
  void SetStatus(tarvel::CodebaseStatus s) {
    SetCodebaseStatusSource([s](const std::string&) { return s; });
  }
  void SetFlags(std::map<std::string, std::string> flags) { core::experiment::ConfigService().UpdateAll(flags); }
  void Consent(const std::string& sign) { config::LocalDataPolicy().SetSignStatus(sign); }

  // Every event of a type posted so far (waiting first until n events are queued).
  std::vector<nlohmann::json> EventsOfType(const std::string& type, size_t n) {
    std::vector<nlohmann::json> out;
    for (auto& e : Events(n)) {
      if (e["event_type"] == type) out.push_back(e);
    }
    return out;
  }
};

// Undoes GzipThenBase64.
inline std::string Gunzip64(const std::string& text) {
  auto gz = encrypt::Base64Decode(text);
  if (!gz) return "<bad base64>";
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<bad init>";
  zs.next_in = reinterpret_cast<Bytef*>(gz->data());
  zs.avail_in = static_cast<uInt>(gz->size());
  std::string out;
  char buf[16384];
  int r = Z_OK;
  while (r == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    r = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - zs.avail_out);
  }
  inflateEnd(&zs);
  return r == Z_STREAM_END ? out : "<bad gzip>";
}

}  // namespace kemor::service::back_flow
