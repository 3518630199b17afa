// The cryptographic primitives the ledger uses: the operating system's random
// source, version-4 UUIDs, SHA-256 and lower-case hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `n` bytes from the OS-seeded CSPRNG (OpenSSL RAND_bytes). Throws
// std::runtime_error if the generator fails, which it does not in practice.
std::vector<uint8_t> random_bytes(size_t n);

// A random UUID, version 4: 36 lower-case characters with hyphens.
std::string uuid_v4();

// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

std::string to_hex(const uint8_t* data, size_t n);
