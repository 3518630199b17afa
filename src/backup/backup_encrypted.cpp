/*
 * Seals the plain backup text under a password and opens it again, with Base64, key derivation,
 * AES-256-GCM and the JSON envelope as its layers. Export comes in two forms: one holds the whole
 * document and seals it in place, the other reads the ledger twice and pushes pieces through
 * cipher, hash and Base64 straight to a callback. Both build their text from one envelope writer,
 * so their layouts must stay in step. Import reads the envelope fields, decodes, derives the key,
 * checks the tag, then the plaintext's checksum, and only then parses and restores the document.
 */
#include "backup/backup_encrypted.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "backup/backup.h"
#include "backup/backup_verify.h"
#include "backup/json_fields.h"
#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/json_writer.h"

namespace backup {

namespace {

// Passes, memory and lanes all feed into the derived key, and the envelope does not record them.
// Changing one gives a different key for the same password and salt, so envelopes already written
// would no longer open.
constexpr uint32_t kArgonPasses = 2;
constexpr uint32_t kArgonMemoryKib = 19456;
constexpr uint32_t kArgonLanes = 1;
// Used only when drawing a new salt. Reading accepts another salt length as long as the hasher
// does, whereas the nonce must have exactly kNonceBytes there too.
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// EVP takes int lengths: large texts go through in pieces.
constexpr size_t kCipherChunk = size_t{1} << 28;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one Base64 character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Owns one cipher context and frees it on every return path. The allocation can fail and leave
// `ctx` null, so users test it before the first EVP call. A copy would free the same context
// twice; pass the raw pointer on instead, as update() is given it.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Runs `n` bytes through Update in pieces.
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, uint8_t* out, const uint8_t* in, size_t n) {
  // With 600000000 bytes the pieces are 268435456, 268435456 and 63129088. `out` and `in` may be
  // the same pointer, which is how the in-place callers use it. For n = 0 the loop is skipped and
  // the result is true.
  size_t done = 0;
  while (done < n) {
    int piece = static_cast<int>(std::min(kCipherChunk, n - done));
    int outl = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &outl, in + done, piece)
                     : EVP_DecryptUpdate(ctx, out + done, &outl, in + done, piece);
    // GCM works as a stream cipher, so each call gives out exactly as many bytes as it took in.
    // Another count would put the following pieces at the wrong offset.
    if (ok != 1 || outl != piece) return false;
    done += static_cast<size_t>(piece);
  }
  return true;
}

// The position of a key here is the case number in read_envelope_fields, so the two must be
// changed together.
constexpr std::string_view kEnvelopeKeys[] = {
    "format", "version", "kdf", "salt_b64", "nonce_b64", "ciphertext_b64", "plaintext_checksum_sha256",
};

// The envelope's fields; the ciphertext, which is most of the text, is left
// in place (`ciphertext` is the body of its JSON string, `escaped` when that
// body holds escapes) unless `copy_ciphertext` is set.
struct EnvelopeRead {
  EncryptedBackupEnvelope e;
  std::string_view ciphertext;
  bool escaped = false;
};

// Walks the object once and fills the field whose index next() reports. The small fields are
// copied into strings of their own, so they survive when the envelope's text is later overwritten;
// the borrowed ciphertext view is good only while `text` is unchanged.
std::expected<EnvelopeRead, std::string> read_envelope_fields(std::string_view text, bool copy_ciphertext) {
  EnvelopeRead out;
  JsonStream js(text);
  ObjectFields f(js, 0, kEnvelopeKeys, "struct EncryptedBackupEnvelope");
  bool ok = true;
  int k;
  while (ok && f.next(k)) {
    switch (k) {
      case 0: ok = read_text(js, out.e.format); break;
      case 1: ok = read_u32(js, out.e.version); break;
      case 2: ok = read_text(js, out.e.kdf); break;
      case 3: ok = read_text(js, out.e.salt_b64); break;
      case 4: ok = read_text(js, out.e.nonce_b64); break;
      // Without the copy, the type is peeked at first so that a value that is not a string gets a
      // type error; then only the position of the string's body and its escape flag are kept.
      case 5: {
        json::Type t;
        if (copy_ciphertext)
          ok = read_text(js, out.e.ciphertext_b64);
        else if (!js.peek(t))
          ok = false;
        else if (t != json::Type::String)
          ok = type_error(js, "a string");
        else
          ok = js.string(out.ciphertext, out.escaped);
        break;
      }
      case 6: ok = read_text(js, out.e.plaintext_checksum_sha256); break;
    }
  }
  // The mask has one bit for each key: seven keys give (1 << 7) - 1 = 127, which asks for all of
  // them.
  if (!ok || !f.finish((1u << std::size(kEnvelopeKeys)) - 1) || !js.end()) return std::unexpected(js.error);
  return out;
}

}  // namespace

// Grows `out` once to its final length and then writes through a raw pointer. Sixteen bytes need
// (16 + 2) / 3 * 4 = 24 characters: five full groups, then one byte left over that ends in "==".
// `data` must not point into `out`, because the resize may move the text.
void base64_append(std::string& out, const uint8_t* data, size_t n) {
  size_t at = out.size();
  size_t total = at + (n + 2) / 3 * 4;
  out.resize(total);
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make a 24-bit number, cut into four 6-bit indexes from the top. The first needs
    // no mask, since nothing lies above bit 23.
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

std::string base64_encode(const uint8_t* data, size_t n) {
  std::string out;
  base64_append(out, data, n);
  return out;
}

// Decodes whole groups first and treats a padded last group apart. Each group's four characters
// are read before its three bytes are written, which is what allows `o` to be the text's own
// start. On nullopt, part of the output may already have been written.
std::optional<size_t> base64_decode_to(std::string_view t, uint8_t* o) {
  if (t.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // The length is a multiple of four by now, so a text that is not empty has at least four
  // characters and looking at the last but one stays in range.
  if (!t.empty() && t.back() == '=') pad = t[t.size() - 2] == '=' ? 2 : 1;
  uint8_t* start = o;
  size_t full = t.size() - (pad ? 4 : 0);  // quads without padding
  for (size_t i = 0; i < full; i += 4) {
    int a = sextet(t[i]), b = sextet(t[i + 1]), c = sextet(t[i + 2]), d = sextet(t[i + 3]);
    // sextet() gives -1 for a foreign character, and OR-ing a negative value in makes the whole
    // result negative, so one test covers four characters. It also refuses a '=' anywhere before
    // the last group.
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    *o++ = static_cast<uint8_t>(v >> 16);
    *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  if (pad) {
    size_t i = full;
    int a = sextet(t[i]), b = sextet(t[i + 1]);
    if ((a | b) < 0) return std::nullopt;
    if (pad == 2) {
      // "TQ==" has a = 19 and b = 16: the low four bits of b are zero and the byte is 76 | 1 = 77.
      // "TR==" would give the same byte with b = 17, so it is refused and each byte string keeps a
      // single spelling.
      if (b & 15) return std::nullopt;  // surplus bits must be zero
      *o++ = static_cast<uint8_t>(a << 2 | b >> 4);
    } else {
      int c = sextet(t[i + 2]);
      // Here the third character has two surplus bits. "TWE=" gives 19, 22 and 4, hence the bytes
      // 76 | 1 = 77 and 96 | 1 = 97.
      if (c < 0 || (c & 3)) return std::nullopt;
      *o++ = static_cast<uint8_t>(a << 2 | b >> 4);
      *o++ = static_cast<uint8_t>((b & 15) << 4 | c >> 2);
    }
  }
  return static_cast<size_t>(o - start);
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view t) {
  // Room for the unpadded case, trimmed afterwards: 24 characters get 18 bytes, and with "==" at
  // the end 16 remain.
  std::vector<uint8_t> out(t.size() / 4 * 3);
  auto n = base64_decode_to(t, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::expected<std::array<uint8_t, 32>, std::string> derive_key(std::string_view password,
                                                               const std::vector<uint8_t>& salt) {
  std::array<uint8_t, 32> key{};
  int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKib, kArgonLanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return key;
}

bool gcm_seal(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce, std::string& data) {
  CipherCtx c;
  if (!c.ctx) return false;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded, because loading reads as many nonce bytes as the length says.
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1)
    return false;
  size_t n = data.size();
  uint8_t* p = reinterpret_cast<uint8_t*>(data.data());
  if (!update(c.ctx, true, p, p, n)) return false;
  uint8_t tag[kTagBytes];
  int outl = 0;
  // GCM holds back no data, so the final call must give out nothing and `tag` merely serves as a
  // valid output pointer. The real tag can be fetched only after this call.
  if (EVP_EncryptFinal_ex(c.ctx, tag, &outl) != 1 || outl != 0) return false;
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) return false;
  data.append(reinterpret_cast<const char*>(tag), kTagBytes);
  return true;
}

bool gcm_open_bytes(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce, uint8_t* data,
                    size_t size) {
  if (size < kTagBytes) return false;
  // An input of exactly 16 bytes is a tag over an empty plaintext, so n = 0 is valid.
  size_t n = size - kTagBytes;
  CipherCtx c;
  if (!c.ctx) return false;
  uint8_t tag[kTagBytes];
  std::copy(data + n, data + size, tag);
  bool ok =
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      update(c.ctx, false, data, data, n) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1;
  int outl = 0;
  // The tag is compared here, after `data` has already been decrypted in place. Until this call
  // succeeds, those bytes are unproven and must not be used.
  ok = ok && EVP_DecryptFinal_ex(c.ctx, data + n, &outl) == 1;
  // Nothing of an unauthenticated plaintext is handed out.
  if (!ok) OPENSSL_cleanse(data, size);
  return ok;
}

bool gcm_open(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce,
              std::vector<uint8_t>& data) {
  if (!gcm_open_bytes(key, nonce, data.data(), data.size())) {
    data.clear();
    return false;
  }
  // The tag's bytes are still at the end after opening; dropping them leaves just the plaintext.
  // Success implies a size of at least 16, so the subtraction cannot wrap.
  data.resize(data.size() - kTagBytes);
  return true;
}

namespace {

// The envelope's indented text. When `sealed` is given it stands for the
// ciphertext field and is encoded straight into the text.
std::string envelope_text(const EncryptedBackupEnvelope& e, const std::string* sealed) {
  std::string out;
  // Reserves the exact Base64 length plus an allowance for the other fields, so that a large text
  // need not be moved while it grows.
  if (sealed) out.reserve(400 + (sealed->size() + 2) / 3 * 4);
  out.append("{\n  \"format\": ");
  json_escape_to(out, e.format);
  out.append(",\n  \"version\": ").append(std::to_string(e.version));
  out.append(",\n  \"kdf\": ");
  json_escape_to(out, e.kdf);
  out.append(",\n  \"salt_b64\": ");
  json_escape_to(out, e.salt_b64);
  out.append(",\n  \"nonce_b64\": ");
  json_escape_to(out, e.nonce_b64);
  // stream_encrypted_export searches for this key with its colon and space, and writes the closing
  // part of the envelope by itself. A change of spelling, spacing or field order from here on has
  // to be made there as well.
  out.append(",\n  \"ciphertext_b64\": ");
  if (sealed) {
    out.push_back('"');
    // Nothing in Base64 needs escaping.
    base64_append(out, reinterpret_cast<const uint8_t*>(sealed->data()), sealed->size());
    out.push_back('"');
  } else {
    json_escape_to(out, e.ciphertext_b64);
  }
  out.append(",\n  \"plaintext_checksum_sha256\": ");
  json_escape_to(out, e.plaintext_checksum_sha256);
  out.append("\n}");
  return out;
}

}  // namespace

std::string write_envelope(const EncryptedBackupEnvelope& e) { return envelope_text(e, nullptr); }

std::expected<EncryptedBackupEnvelope, std::string> read_envelope(std::string_view text) {
  auto r = read_envelope_fields(text, true);
  if (!r) return std::unexpected(r.error());
  return std::move(r->e);
}

std::expected<std::string, std::string> export_encrypted_backup(db::Db& db, std::string_view church_name,
                                                                std::string_view password) {
  if (password.size() < kMinPasswordBytes)
    return std::unexpected(std::string("Backup password must be at least 8 characters."));
  auto plain = export_backup(db, church_name);
  if (!plain) return std::unexpected(plain.error());

  EncryptedBackupEnvelope e;
  e.format = kEncryptedFormat;
  e.version = kEncryptedVersion;
  e.kdf = "argon2id";
  // Must come before gcm_seal, which overwrites the plain text in the same string.
  e.plaintext_checksum_sha256 = sha256_hex(*plain);
  std::vector<uint8_t> salt = random_bytes(kSaltBytes);
  std::vector<uint8_t> nonce = random_bytes(kNonceBytes);
  auto key = derive_key(password, salt);
  if (!key) return std::unexpected(key.error());
  // Sealed in place: the plain text becomes the ciphertext and its tag.
  std::string& sealed = *plain;
  bool ok = gcm_seal(*key, nonce, sealed);
  // The key is wiped before the result is looked at, so the failure path does not leave it in
  // memory either.
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return std::unexpected(std::string("Encryption failed."));

  e.salt_b64 = base64_encode(salt.data(), salt.size());
  e.nonce_b64 = base64_encode(nonce.data(), nonce.size());
  // `e.ciphertext_b64` stays empty; the sealed bytes are encoded directly into the result. A plain
  // text of 100 bytes becomes 116 with its tag and 156 characters in the envelope.
  return envelope_text(e, &sealed);
}

namespace {

// Encrypts text given in pieces and writes it as Base64 to `out`, keeping
// the one or two bytes that do not yet fill a group of three for the next
// piece; finish() adds the tag and the padding.
struct SealingStream {
  CipherCtx c;
  // Only a reference is kept, so the callback has to outlive the stream. Call init() once, then
  // put() for each piece in document order, then finish() once.
  const TextOut& out;
  std::string carry;   // ciphertext bytes not yet encoded (at most two)
  std::string sealed;  // the current piece's ciphertext, after the carry
  std::string b64;

  explicit SealingStream(const TextOut& o) : out(o) {}

  bool init(const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& nonce) {
    return c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
           EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
  }

  std::expected<void, std::string> encode(bool last) {
    // Padding may appear only at the very end of the text, so before the last call just whole
    // groups are encoded. With 10 bytes, 9 become 12 characters and one goes to `carry`.
    size_t n = last ? sealed.size() : sealed.size() / 3 * 3;
    b64.clear();
    base64_append(b64, reinterpret_cast<const uint8_t*>(sealed.data()), n);
    carry.assign(sealed, n);
    // A piece too short to complete a group produces no text yet, and `out` is not called for it.
    if (b64.empty()) return {};
    return out(b64);
  }

  std::expected<void, std::string> put(std::string_view plain) {
    // The carried bytes are ciphertext already. They are placed in front, and only the new bytes,
    // from `at` on, go through the cipher.
    sealed = carry;
    size_t at = sealed.size();
    sealed.resize(at + plain.size());
    auto* o = reinterpret_cast<uint8_t*>(sealed.data() + at);
    if (!update(c.ctx, true, o, reinterpret_cast<const uint8_t*>(plain.data()), plain.size()))
      return std::unexpected(std::string("Encryption failed."));
    return encode(false);
  }

  std::expected<void, std::string> finish() {
    uint8_t tag[kTagBytes];
    int outl = 0;
    if (EVP_EncryptFinal_ex(c.ctx, tag, &outl) != 1 || outl != 0 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1)
      return std::unexpected(std::string("Encryption failed."));
    // The tag continues the same Base64 run as the ciphertext. For 100 bytes, 99 have gone out as
    // 132 characters; the one carried byte and the 16 of the tag give 24 more, 156 in all, just as
    // when sealing in one go.
    sealed = carry;
    sealed.append(reinterpret_cast<const char*>(tag), kTagBytes);
    return encode(true);
  }
};

}  // namespace

std::expected<void, std::string> stream_encrypted_export(db::Db& db, std::string_view church_name,
                                                         std::string_view password, const TextOut& out,
                                                         Progress* progress) {
  if (password.size() < kMinPasswordBytes)
    return std::unexpected(std::string("Backup password must be at least 8 characters."));
  DesktopBackup head{std::string(kFormat), kVersion, now_iso(), std::string(church_name), {}, {}};
  uint64_t rows = 0;
  // The row count serves only the progress display, so the query is skipped when nobody is
  // watching. The same total is used for both phases.
  if (progress) {
    auto n = count_ledger_rows(db);
    if (!n) return std::unexpected(n.error());
    rows = *n;
    progress->start(Phase::Reading, Unit::Rows, rows);
  }
  // First reading of the ledger. The checksum is part of `head`, which stream_export needs before
  // it writes, so it cannot be gathered during the second reading.
  auto checksum = compute_data_checksum(db, progress);
  if (!checksum) return std::unexpected(checksum.error());
  head.checksum_sha256 = std::move(*checksum);

  EncryptedBackupEnvelope e;
  e.format = kEncryptedFormat;
  e.version = kEncryptedVersion;
  e.kdf = "argon2id";
  std::vector<uint8_t> salt = random_bytes(kSaltBytes);
  std::vector<uint8_t> nonce = random_bytes(kNonceBytes);
  auto key = derive_key(password, salt);
  if (!key) return std::unexpected(key.error());
  SealingStream seal(out);
  bool ready = seal.init(*key, nonce);
  // The cipher context has its own expanded copy of the key after init(), so this one can be wiped
  // before any data is sealed.
  OPENSSL_cleanse(key->data(), key->size());
  if (!ready) return std::unexpected(std::string("Encryption failed."));
  e.salt_b64 = base64_encode(salt.data(), salt.size());
  e.nonce_b64 = base64_encode(nonce.data(), nonce.size());

  // The envelope up to the ciphertext's opening quote, as envelope_text writes it.
  std::string text = envelope_text(e, nullptr);
  // The ciphertext field is still empty, so the text holds the key followed by two quotes. The
  // search string has 18 characters and the added length is 19, which keeps the opening quote and
  // cuts off the rest.
  size_t cut = text.find("\"ciphertext_b64\": ") + std::string_view("\"ciphertext_b64\": \"").size();
  // From here on text has reached `out`, so an error returned later, a cancellation included,
  // means that the envelope handed over is incomplete.
  if (auto r = out(std::string_view(text).substr(0, cut)); !r) return r;

  DataHasher plain_hash;
  DocumentSink sink{[&](std::string_view piece) -> std::expected<void, std::string> {
    // The hash takes the plain bytes and the cipher takes the same piece, so the envelope's
    // checksum covers exactly what was encrypted.
    plain_hash.buffer.append(piece);
    plain_hash.update_if_full();
    return seal.put(piece);
  }};
  if (progress) progress->start(Phase::Writing, Unit::Rows, rows);
  auto doc = stream_export(db, head, true, sink, progress);
  if (!doc) return std::unexpected(doc.error());
  // Has to run after the last piece and before the tail, since it sends out the carried bytes, the
  // tag and the padding that end the Base64 string.
  if (auto r = seal.finish(); !r) return r;
  // Starts with the quote that closes the ciphertext string. The checksum is known only now, after
  // every piece has passed, which works because its field follows the ciphertext.
  std::string tail = "\",\n  \"plaintext_checksum_sha256\": ";
  json_escape_to(tail, plain_hash.finish());
  tail.append("\n}");
  return out(tail);
}

namespace {

// Opens an envelope: its checks in order, up to the plaintext's checksum.
// With `owned` (which holds `envelope_json`), the ciphertext is decoded and
// decrypted in place in it, so that the envelope's text is the only large
// buffer; otherwise into `buffer`. The plaintext is returned as a view into
// one of them.
std::expected<std::string_view, std::string> open_envelope(std::string_view envelope_json, std::string* owned,
                                                           std::vector<uint8_t>& buffer,
                                                           std::string_view password, Progress* progress) {
  auto env = read_envelope_fields(envelope_json, false);
  if (!env) return std::unexpected(env.error());
  // Format and version are tested before the costly decoding and key derivation. The `kdf` field
  // is read but does not choose anything.
  if (env->e.format != kEncryptedFormat)
    return std::unexpected(std::string("Unsupported encrypted backup format."));
  if (env->e.version != kEncryptedVersion)
    return std::unexpected(std::string("Unsupported encrypted backup version."));

  auto salt = base64_decode(env->e.salt_b64);
  if (!salt) return std::unexpected(std::string("Invalid salt."));
  auto nonce = base64_decode(env->e.nonce_b64);
  if (!nonce) return std::unexpected(std::string("Invalid nonce."));
  if (progress) progress->start(Phase::Checking, Unit::Bytes, 0);
  uint8_t* sealed = nullptr;
  std::optional<size_t> sealed_size;
  // Decoding in place needs the raw body to be pure Base64. A body with JSON escapes is unescaped
  // into a new string first and its bytes go to `buffer`.
  if (owned && !env->escaped) {
    // The decoded bytes never overtake the text still to be decoded.
    sealed = reinterpret_cast<uint8_t*>(owned->data() + (env->ciphertext.data() - owned->data()));
    sealed_size = base64_decode_to(env->ciphertext, sealed);
  } else {
    auto decoded =
        env->escaped ? base64_decode(json::unescape(env->ciphertext)) : base64_decode(env->ciphertext);
    if (decoded) {
      buffer = std::move(*decoded);
      sealed = buffer.data();
      sealed_size = buffer.size();
    }
  }
  if (!sealed_size) return std::unexpected(std::string("Invalid ciphertext."));

  // Derived only once salt, nonce and ciphertext have decoded, so a malformed envelope is refused
  // without paying for Argon2.
  auto key = derive_key(password, *salt);
  if (!key) return std::unexpected(key.error());
  if (nonce->size() != kNonceBytes) {
    OPENSSL_cleanse(key->data(), key->size());
    return std::unexpected(std::string("Invalid nonce length: a nonce must be 12 bytes."));
  }
  bool opened = gcm_open_bytes(*key, *nonce, sealed, *sealed_size);
  OPENSSL_cleanse(key->data(), key->size());
  if (!opened) return std::unexpected(std::string("Decryption failed — wrong password or corrupted file."));

  // gcm_open_bytes refuses anything shorter than a tag, so this subtraction cannot wrap.
  std::string_view plain(reinterpret_cast<const char*>(sealed), *sealed_size - kTagBytes);
  // The tag covers the ciphertext but not the envelope's other fields, so this compares the stored
  // checksum, as exact text, with the one of the decrypted bytes.
  if (sha256_hex(plain) != env->e.plaintext_checksum_sha256)
    return std::unexpected(std::string("Decrypted backup failed integrity check."));
  return plain;
}

// The restore of an envelope (see open_envelope).
std::expected<void, std::string> open_and_restore(
    db::Db& db, std::string_view envelope_json, std::string* owned, std::string_view password, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write, Progress* progress,
    RestoredRows* restored) {
  if (detect_backup_kind(envelope_json) == BackupKind::Plain)
    return std::unexpected(std::string(kPlainGivenAsSealed));
  // Lives here rather than in open_envelope because `plain` may be a view into it, and it is
  // needed through parsing and import.
  std::vector<uint8_t> buffer;
  auto plain = open_envelope(envelope_json, owned, buffer, password, progress);
  if (!plain) return std::unexpected(plain.error());
  auto doc = parse_backup(*plain, progress);
  if (!doc) {
    // A cancellation keeps its own message so that the caller can recognise it; other parse errors
    // are replaced by one general sentence.
    if (doc.error() == kCancelled) return std::unexpected(doc.error());
    return std::unexpected(std::string("Invalid inner backup."));
  }
  // Filled from the parsed document before anything is written, so the counts are set even when
  // the import then returns an error.
  if (restored) *restored = rows_of(*doc);
  // A text that parsed is valid UTF-8, so it is restored as it stands (no
  // replacement characters to put in), without reading it a second time.
  return import_parsed_backup(db, *doc, replace, before_write, progress);
}

}  // namespace

std::expected<void, std::string> import_encrypted_backup(
    db::Db& db, std::string_view envelope_json, std::string_view password, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write, Progress* progress,
    RestoredRows* restored) {
  // Without an owner the caller's text is left unchanged, and the ciphertext is decoded into a
  // separate buffer.
  return open_and_restore(db, envelope_json, nullptr, password, replace, before_write, progress, restored);
}

std::expected<std::string_view, std::string> open_envelope_in_place(std::string& envelope_json,
                                                                    std::string_view password,
                                                                    Progress* progress) {
  std::vector<uint8_t> unused;
  return open_envelope(envelope_json, &envelope_json, unused, password, progress);
}

std::expected<void, std::string> import_encrypted_backup_in_place(
    db::Db& db, std::string& envelope_json, std::string_view password, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write, Progress* progress,
    RestoredRows* restored) {
  // The same string goes in twice, as the view to read and as the owner that permits overwriting
  // it.
  return open_and_restore(db, envelope_json, &envelope_json, password, replace, before_write, progress,
                          restored);
}

}  // namespace backup
