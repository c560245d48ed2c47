// SPDX-License-Identifier: MIT
#include "support/TestCertificates.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace pelto::test {
namespace {

// Turns a failed OpenSSL step into an exception named after that step.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TestCertificates: ") + what);
}

// Builds one extension from OpenSSL's configuration syntax; the context names issuer and subject
// so values such as "hash" and "keyid:always" can be computed from their keys.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  // Index -1 appends; the certificate keeps its own copy, so the local extension is freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// With no issuer the certificate is a self-signed CA signed by `key`; otherwise `issuerKey` signs
// it.
X509Pointer makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                            std::chrono::seconds notBefore, std::chrono::seconds notAfter, long serial,
                            const std::string& altNames = {}) {
  X509Pointer certificate(X509_new(), X509_free);
  check(certificate != nullptr, "X509_new");
  X509* c = certificate.get();
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Offsets are seconds from now; the default -1 h start makes a fresh certificate valid at once.
  X509_gmtime_adj(X509_getm_notBefore(c), static_cast<long>(notBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(notAfter.count()));
  check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // A self-signed certificate names itself as issuer.
  X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : c;
  addExtension(c, signer, NID_subject_key_identifier, "hash");
  // Only issued certificates point back to the CA's subject key identifier, which the CA always
  // has.
  if (issuer != nullptr) addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (!altNames.empty()) {
    addExtension(c, signer, NID_subject_alt_name, altNames);
    // Server names and the serverAuth usage come together; a certificate without names gets
    // neither.
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
  }
  // Only the root is marked as a CA allowed to sign certificates and revocation lists.
  if (issuer == nullptr) {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  check(X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return certificate;
}

}  // namespace

KeyPointer makeKey() {
  // Generates a P-256 key; null means generation failed.
  KeyPointer key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) {
  authority_.key = makeKey();
  // The CA is valid from one hour ago for 30 days, with serial 1.
  authority_.certificate = makeCertificate(authority_.key.get(), commonName, nullptr, nullptr, std::chrono::hours(-1),
                                           std::chrono::hours(24 * 30), 1);
}

IssuedCertificate TestCertificateAuthority::issue(const std::vector<std::string>& subjectAltNames,
                                                  std::chrono::seconds notBefore, std::chrono::seconds notAfter) const {
  // Shared by every authority in the process; the first issue gets serial 101.
  static std::atomic<long> serial{100};  // distinct serials keep certificates of one run apart
  std::string names;
  for (const auto& name : subjectAltNames) names += (names.empty() ? "" : ",") + name;
  IssuedCertificate issued;
  issued.key = makeKey();
  issued.certificate = makeCertificate(issued.key.get(), "pelto test server", authority_.certificate.get(),
                                       authority_.key.get(), notBefore, notAfter, ++serial, names);
  return issued;
}

std::string TestCertificateAuthority::pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio && PEM_write_bio_X509(bio.get(), authority_.certificate.get()) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  // The data pointer refers to the BIO's memory, so it is copied into the string before the BIO is
  // freed.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void TestCertificateAuthority::writePEM(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary);
  out << pem();
  // Checking the stream after writing also catches a file that failed to open.
  check(static_cast<bool>(out), "writing the CA file");
}

void TestCertificateAuthority::writeHashed(const std::filesystem::path& directory) const {
  char name[16];
  // The hash is printed as eight hex digits plus ".0"; those ten characters and the terminator fit
  // in 16 bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(authority_.certificate.get()));
  writePEM(directory / name);
}

std::string publicKeyPin(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // With `der` null, i2d_PUBKEY allocates the buffer, which OPENSSL_free releases below.
  const int length = i2d_PUBKEY(key, &der);
  check(length > 0, "i2d_PUBKEY");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  // Base64 of the 32-byte digest is 44 characters plus a terminator, well within 64.
  unsigned char encoded[64] = {};
  const int encodedLength = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  // EVP_EncodeBlock returns the length without the terminator.
  return "sha256//" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encodedLength));
}

}  // namespace pelto::test
