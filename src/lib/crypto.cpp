/*
 * Wraps OpenSSL's random generator and digest, turning their failure codes into exceptions, and
 * builds UUID and hash text from the bytes with `to_hex`.
 */
#include "lib/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  // Zero bytes skip the call. OpenSSL takes the length as an int, so `n` must fit one.
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("random generator failed");
  return out;
}

std::string to_hex(const uint8_t* data, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kHex[data[i] >> 4];
    s[2 * i + 1] = kHex[data[i] & 15];
  }
  return s;
}

std::string uuid_v4() {
  auto b = random_bytes(16);
  // The high four bits of byte 6 hold the version and the top two of byte 8 the variant: 0xff
  // becomes 0x4f here and 0xbf below.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string h = to_hex(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

std::string sha256_hex(std::string_view data) {
  uint8_t md[32];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return to_hex(md, len);
}
