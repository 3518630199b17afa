// Administrator PIN hashing: Argon2id (version 19, m=19456 KiB, t=2, p=1,
// 16-byte random salt, 32-byte hash) written as a PHC string, 97 characters:
//   $argon2id$v=19$m=19456,t=2,p=1$<salt, 22 chars>$<hash, 43 chars>
// (Base64 without padding). Verification reads the algorithm, version and
// parameters from the stored string, so hashes made with others still verify.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace auth {

// Fails with "PIN must be at least 6 characters." below 6 UTF-8 bytes, or
// with the hasher's own message.
std::expected<std::string, std::string> hash_pin(std::string_view pin);

// true on a match, false on a mismatch; an error when `phc` cannot be read.
std::expected<bool, std::string> verify_pin(std::string_view pin, const std::string& phc);

}  // namespace auth
