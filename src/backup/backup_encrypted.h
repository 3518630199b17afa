// The password-sealed backup: the plain document text (backup/backup.h),
// byte for byte, encrypted with AES-256-GCM under a key derived from the
// password with Argon2id, inside a JSON envelope.
//
// Envelope (indented like the plain document; keys in this order, every key
// required on reading, unknown keys ignored, a repeated key refused):
//   { "format": "shepherdfolio-desktop-backup-encrypted", "version": 1,
//     "kdf": "argon2id"  (for information; not consulted on reading),
//     "salt_b64": 16 random bytes, Base64,
//     "nonce_b64": 12 random bytes, Base64,
//     "ciphertext_b64": ciphertext followed by the 16-byte tag, Base64,
//     "plaintext_checksum_sha256": SHA-256 of the plain text, lower-case hex }
// Base64 is RFC 4648's standard alphabet with padding; decoding is strict
// (padding required, nothing outside the alphabet, no white space, surplus
// bits of the last character zero).
// Key: Argon2id version 19, 19456 KiB, 2 passes, 1 lane, 32 bytes, from the
// password's bytes and the salt; no secret, no associated data. The
// parameters are fixed and not stored. Cipher: AES-256-GCM, 12-byte nonce,
// 16-byte tag, no associated data. Every export draws a fresh salt and nonce.
//
// The password never appears in a message.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_document.h"
#include "db/sqlite.h"
#include "lib/progress.h"

namespace backup {

constexpr std::string_view kEncryptedFormat = "shepherdfolio-desktop-backup-encrypted";
constexpr uint32_t kEncryptedVersion = 1;
constexpr size_t kMinPasswordBytes = 8;

struct EncryptedBackupEnvelope {
  std::string format;
  uint32_t version = 0;
  std::string kdf;
  std::string salt_b64;
  std::string nonce_b64;
  std::string ciphertext_b64;
  std::string plaintext_checksum_sha256;
};

// Base64 with padding (RFC 4648, standard alphabet).
std::string base64_encode(const uint8_t* data, size_t n);
void base64_append(std::string& out, const uint8_t* data, size_t n);
// Strict decoding: nullopt for anything but canonical padded Base64.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);
// The same into `out` (room for text.size() / 4 * 3 bytes), which may be the
// text's own first byte: the output never overtakes the input. Returns the
// number of bytes written.
std::optional<size_t> base64_decode_to(std::string_view text, uint8_t* out);

// The 32-byte key for `password` and `salt`, or the Argon2 hasher's message
// (for a salt under 8 bytes, "Salt is too short").
std::expected<std::array<uint8_t, 32>, std::string> derive_key(std::string_view password,
                                                               const std::vector<uint8_t>& salt);

// AES-256-GCM, in place. seal turns the plaintext into the ciphertext
// followed by the 16-byte tag. open turns ciphertext and tag back into the
// plaintext; it returns false when the tag does not match (or the input is
// shorter than a tag), and `data` then holds nothing of the plaintext.
bool gcm_seal(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce, std::string& data);
bool gcm_open(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce,
              std::vector<uint8_t>& data);
// gcm_open over `size` bytes (ciphertext then tag) in place; on success the
// first size - 16 bytes are the plaintext, on failure all are wiped.
bool gcm_open_bytes(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce, uint8_t* data,
                    size_t size);

// The envelope text (indented) and its strict reading.
std::string write_envelope(const EncryptedBackupEnvelope& e);
std::expected<EncryptedBackupEnvelope, std::string> read_envelope(std::string_view text);

// Seals the plain export of the ledger. Messages, in order: "Backup password
// must be at least 8 characters." (counting bytes), the plain export's, the
// hasher's, "Encryption failed.".
std::expected<std::string, std::string> export_encrypted_backup(db::Db& db, std::string_view church_name,
                                                                std::string_view password);

// The same envelope, written in pieces to `out` as the ledger is read, so
// that neither the document nor the envelope is held whole: the ledger is
// read twice, first for the document's checksum (phase reading), then to
// write the document through the cipher, the plaintext's hash and Base64
// (phase writing). The caller holds the database lock throughout, so both
// readings see the same rows. The bytes are those export_encrypted_backup
// would give for the same salt, nonce and time. `progress` counts rows and
// can stop the export (message kCancelled). Messages as
// export_encrypted_backup's, then `out`'s.
using TextOut = std::function<std::expected<void, std::string>(std::string_view)>;
std::expected<void, std::string> stream_encrypted_export(db::Db& db, std::string_view church_name,
                                                         std::string_view password, const TextOut& out,
                                                         Progress* progress = nullptr);

// Opens an envelope in place in `envelope_json` (which then holds no usable
// text) and returns its plaintext, a view into it. Checks, in order: the
// reading rules (the JSON reader's message), "Unsupported encrypted backup
// format.", "Unsupported encrypted backup version.", "Invalid salt.",
// "Invalid nonce.", "Invalid ciphertext.", the hasher's message, "Invalid
// nonce length: a nonce must be 12 bytes.", "Decryption failed — wrong
// password or corrupted file.", "Decrypted backup failed integrity check.".
std::expected<std::string_view, std::string> open_envelope_in_place(std::string& envelope_json,
                                                                    std::string_view password,
                                                                    Progress* progress = nullptr);

// Opens an envelope and restores its document (merging or replacing). A
// plain document is refused first with the sentence that it needs no
// password (backup_verify.h). Then the checks,
// in order: the reading rules (the JSON reader's message), "Unsupported
// encrypted backup format.", "Unsupported encrypted backup version.",
// "Invalid salt.", "Invalid nonce.", "Invalid ciphertext.", the hasher's
// message, "Invalid nonce length: a nonce must be 12 bytes.", "Decryption
// failed — wrong password or corrupted file.", "Decrypted backup failed
// integrity check.", "Invalid inner backup.", then the plain restore's.
// `before_write` as for import_parsed_backup (backup.h).
// `progress` as for import_parsed_backup, with the checking of the inner
// document.
std::expected<void, std::string> import_encrypted_backup(
    db::Db& db, std::string_view envelope_json, std::string_view password, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write = nullptr,
    Progress* progress = nullptr, RestoredRows* restored = nullptr);

// The same, decoding and decrypting in place in `envelope_json`, which is
// left holding no usable text: a restore from a file needs no more memory
// than the file's size.
std::expected<void, std::string> import_encrypted_backup_in_place(
    db::Db& db, std::string& envelope_json, std::string_view password, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write = nullptr,
    Progress* progress = nullptr, RestoredRows* restored = nullptr);

}  // namespace backup
