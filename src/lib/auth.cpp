/*
 * Hashes and checks secrets with Argon2 and makes recovery codes. hash_pin adds a length rule and
 * leaves the work to hash_secret; verify_pin checks hashes from either. A recovery code goes
 * through normalize_recovery_code before hashing and again before checking, or the two would not
 * match.
 */
#include "lib/auth.h"

#include <argon2.h>

#include "lib/crypto.h"

namespace auth {

std::expected<std::string, std::string> hash_pin(std::string_view pin) {
  if (pin.size() < 6) return std::unexpected(std::string("PIN must be at least 6 characters."));
  return hash_secret(pin);
}

std::expected<std::string, std::string> hash_secret(std::string_view pin) {
  auto salt = random_bytes(16);
  constexpr uint32_t t = 2, m = 19456, p = 1, hashlen = 32;
  // This length counts the terminating NUL: 98 here, cut to 97 characters below.
  size_t len = argon2_encodedlen(t, m, p, static_cast<uint32_t>(salt.size()), hashlen, Argon2_id);
  std::string encoded(len, '\0');
  int rc = argon2id_hash_encoded(t, m, p, pin.data(), pin.size(), salt.data(), salt.size(), hashlen,
                                 encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// The closing '$' in each prefix keeps "$argon2i$" from matching an "$argon2id$" string.
std::expected<bool, std::string> verify_pin(std::string_view pin, const std::string& phc) {
  argon2_type type;
  if (phc.starts_with("$argon2id$"))
    type = Argon2_id;
  else if (phc.starts_with("$argon2i$"))
    type = Argon2_i;
  else if (phc.starts_with("$argon2d$"))
    type = Argon2_d;
  else
    return std::unexpected(std::string("not an Argon2 PHC string"));
  int rc = argon2_verify(phc.c_str(), pin.data(), pin.size(), type);
  if (rc == ARGON2_OK) return true;
  // Only a real mismatch is false; a damaged hash stays an error.
  if (rc == ARGON2_VERIFY_MISMATCH) return false;
  return std::unexpected(std::string(argon2_error_message(rc)));
}

namespace {

// Crockford's Base32: digits and capitals without I, L, O and U.
constexpr char kCodeAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

std::string make_recovery_code() {
  // 20 symbols of 5 bits: 100 random bits, from 13 bytes (4 bits left over).
  auto bytes = random_bytes(13);
  std::string code;
  uint32_t acc = 0;
  int bits = 0;
  size_t next = 0;
  // The limit is 20 + 4 - 1 = 23 characters. Hyphens go in at lengths 5, 11 and 17, each followed
  // at once by a symbol.
  while (code.size() < kRecoveryCodeSymbols + kRecoveryCodeSymbols / 5 - 1) {
    if (bits < 5) {
      // Bits already used move up and are masked off below, so at most 12 unread bits matter.
      acc = (acc << 8) | bytes[next++];
      bits += 8;
    }
    bits -= 5;
    if (code.size() % 6 == 5) code.push_back('-');
    code.push_back(kCodeAlphabet[(acc >> bits) & 31]);
  }
  return code;
}

std::string normalize_recovery_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    // Upper-casing comes first, so that 'o', 'i' and 'l' also reach the replacements below.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    out.push_back(c);
  }
  return out;
}

}  // namespace auth
