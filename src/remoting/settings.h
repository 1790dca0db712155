#pragma once
// Deployment values of the remote service that are shared secrets or account data: the application
// code and salts of signed requests and the HTTP DNS account. Read from env.json ("remoting_config")
// so that a deployment (or a test) sets them; the defaults below serve when nothing is set.
// The salts and the secret key are never logged.

#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::remoting {

struct RemotingSettings {
  std::string AppCode = "kmrc";
  std::string AppSalt = "c8Kq2vT9wLm4Xz7Rb1Nf6Hj3Ys5Pd0Ge";
  std::string OnPremiseAppSalt = "Q4tWn8Ze2Lr6Vb0Xk9Mc3Jh7Fs1Ud5Ay";
  std::string HTTPDNSAccountID;  // empty: no HTTP DNS client is made
  std::string HTTPDNSSecretKey;
  // The HTTP DNS service's bootstrap addresses (IP literals, optionally with a port), its resolver
  // host (the last source of service addresses) and the TLS server name of its certificate.
  std::vector<std::string> HTTPDNSBootstrapIPs;
  std::string HTTPDNSBootstrapDomain;
  std::string HTTPDNSSNIHost;
  // Port of the HTTP DNS health probes of the service's endpoints; 0: 443.
  int HTTPDNSPingPort = 0;
  // Trust roots (PEM file) for the service's certificates; empty: the system's.
  std::string CAFile;
  // The download host of the localisation resources; never resolved through HTTP DNS.
  std::string ResourceDownloadHost = "static.kemor.dev";
  // The profile files' key, standard base64 of 32 bytes; empty: a random key of this installation.
  std::string ProfileKey;
};

RemotingSettings Settings();
void SetSettings(RemotingSettings s);

// Reads the "remoting_config" object of an env.json file (keys app_code, app_salt,
// on_premise_app_salt, httpdns_account_id, httpdns_secret_key, httpdns_bootstrap_ips,
// httpdns_bootstrap_domain, httpdns_sni_host, httpdns_ping_port, ca_file, resource_download_host, profile_key); keys that
// are missing keep their current values. A missing file is not an error.
base::Status LoadSettingsFrom(const std::string& env_json_path);
// The same from the env.json the environment configuration reads: the envConfig flag's path, else
// <process folder>/bin/env.json.
base::Status LoadSettings();

// The salt of the current mode.
std::string CurrentAppSalt();

}  // namespace kemor::remoting
