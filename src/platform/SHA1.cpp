#include "platform/SHA1.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace pelto::platform {

std::string sha1Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const std::uint8_t kEmpty = 0;
  // Without OpenSSL's exit handler, which would free its state under other threads (as in the
  // curl engine); idempotent, and a no-op once OpenSSL is initialised.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (EVP_Digest(size ? bytes : &kEmpty, size, digest, &length, EVP_sha1(), nullptr) != 1) {
    return {};
  }
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace pelto::platform
