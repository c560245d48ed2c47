// SPDX-License-Identifier: MIT
#include "platform/SHA1.hpp"

#include <openssl/evp.h>

#include "platform/ProcessExit.hpp"

namespace pelto::platform {

std::string sha1Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest is given a non-null pointer even for zero bytes, so (nullptr, 0) hashes as empty
  // input.
  static const std::uint8_t kEmpty = 0;
  ProcessExit::keepOpenSSLUntilExit();  // a pass may be checked while the process exits
  if (EVP_Digest(size ? bytes : &kEmpty, size, digest, &length, EVP_sha1(), nullptr) != 1) {
    // Failure gives an empty string, which never equals a 40-digit digest.
    return {};
  }
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two digits, high nibble first; for example, 0x3f gives "3f", and 20 digest
    // bytes give 40 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace pelto::platform
