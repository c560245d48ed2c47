// SPDX-License-Identifier: MIT
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelto::test {

using X509Pointer = std::shared_ptr<X509>;
using KeyPointer = std::shared_ptr<EVP_PKEY>;

/// A certificate and its private key, made in memory at test time.
struct IssuedCertificate {
  X509Pointer certificate;
  KeyPointer key;
};

/// A throw-away certificate authority (EC P-256) that issues server certificates, so that no
/// key material lives in the repository. Every failure of OpenSSL throws.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& commonName = "Pelto Test CA");

  /// A server certificate for `subjectAltNames` ("IP:127.0.0.1", "DNS:localhost", ...), valid
  /// from `notBefore` to `notAfter` relative to now.
  IssuedCertificate issue(const std::vector<std::string>& subjectAltNames,
                          std::chrono::seconds notBefore = std::chrono::hours(-1),
                          std::chrono::seconds notAfter = std::chrono::hours(24)) const;

  X509* certificate() const noexcept { return authority_.certificate.get(); }
  /// The CA certificate in PEM form.
  std::string pem() const;
  /// Writes the PEM form to `file`.
  void writePEM(const std::filesystem::path& file) const;
  /// Writes it into `directory` under its subject-hash name ("<hash>.0"), as OpenSSL looks
  /// certificates up in a CA directory.
  void writeHashed(const std::filesystem::path& directory) const;

 private:
  IssuedCertificate authority_;
};

/// libcurl's pin of `key`: "sha256//" and the base64 SHA-256 of its DER SubjectPublicKeyInfo.
std::string publicKeyPin(EVP_PKEY* key);

/// A fresh EC P-256 key.
KeyPointer makeKey();

}  // namespace pelto::test
