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

// The same hash of any secret, without the PIN's length rule (the recovery
// code's). The hasher's own message on failure.
std::expected<std::string, std::string> hash_secret(std::string_view secret);

// true on a match, false on a mismatch; an error when `phc` cannot be read.
std::expected<bool, std::string> verify_pin(std::string_view pin, const std::string& phc);

// Recovery codes: 20 symbols of Crockford's Base32 (digits and capitals
// without I, L, O, U: 100 random bits) in four groups of five joined by
// hyphens, "7K3M9-QX2PA-0D8RT-VW4HN". A code is hashed and checked in its
// normal form (normalize_recovery_code): hyphens and blanks dropped, letters
// upper-cased, O read as 0 and I and L as 1, so a code typed loosely still
// matches.
inline constexpr size_t kRecoveryCodeSymbols = 20;
std::string make_recovery_code();
std::string normalize_recovery_code(std::string_view text);

}  // namespace auth
