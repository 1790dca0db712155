#pragma once
// Deployment values of the account kit: the remote service's public key that wraps the temporary
// key of each saved user, and the user service's own endpoint of the console. The defaults below
// serve when a deployment (or a test) sets nothing.

#include <string>

#include "base/result.h"

namespace kemor::auth {

struct AuthSettings {
  // PEM "PUBLIC KEY" block (RSA 1024) of the remote service.
  std::string UserKeyPublicPem =
      "-----BEGIN PUBLIC KEY-----\n"
      "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDEYIslltZshjlj2CMGDVSaGur6\n"
      "KnX4S1ms/cgRzQZdhpHQIPE28quYJJ1l8DZrzO5mAJtwA0otTrcY0ZyHU1TxFPsn\n"
      "WOVNqNVyQr88VyhbypsKyFbsIz15nqAD4cowJibGRWcupipYB9AJcRe6nlESTEbQ\n"
      "NyO8urBsn4SLSW09QQIDAQAB\n"
      "-----END PUBLIC KEY-----\n";
  // Base address of the user service when nothing else names one.
  std::string UserServiceEndpoint = "https://api.kemor.dev/algo";
};

AuthSettings Settings();
void SetSettings(AuthSettings s);

// Reads the "auth_config" object of an env.json file (keys user_key_public_pem,
// user_service_endpoint); missing keys keep their values. A missing file is not an error.
base::Status LoadSettingsFrom(const std::string& env_json_path);

}  // namespace kemor::auth
