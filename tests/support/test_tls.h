#pragma once
// A throw-away certificate authority and a server certificate for loopback TLS in tests.

#include <string>

namespace kemor::testing {

struct TestCertificates {
  std::string ca_cert_pem;      // the CA clients trust
  std::string server_cert_pem;  // leaf for 127.0.0.1, ::1, localhost and svc.test, signed by the CA
  std::string server_key_pem;   // the leaf's private key (PKCS#8)
};

// A fresh CA and server certificate (EC P-256, valid from an hour ago for a day).
TestCertificates GenerateTestCertificates();
// One set per process, generated on first use.
const TestCertificates& SharedTestCertificates();

}  // namespace kemor::testing
