// Fuzz target: the password-sealed backup's envelope reader and strict Base64
// decoding (backup/backup_encrypted.h). The key derivation is left out: it
// costs a fixed 19 MiB and about 50 ms per input whatever the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/backup_encrypted.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t sink = 0;
  if (auto decoded = backup::base64_decode(text)) {
    // Canonical Base64 encodes back to the same text.
    if (backup::base64_encode(decoded->data(), decoded->size()) != text) __builtin_trap();
    sink += decoded->size();
  }
  if (auto e = backup::read_envelope(text)) {
    for (std::string_view field : {e->salt_b64, e->nonce_b64, e->ciphertext_b64})
      if (auto bytes = backup::base64_decode(field)) sink += bytes->size();
    sink += backup::write_envelope(*e).size();
  }
  return sink == SIZE_MAX;
}
