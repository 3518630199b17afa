/*
 * Tests the password-sealed backup from its building blocks up to the import command. Base64
 * coding and key derivation are checked first; then exports are opened with a second
 * implementation written here on libargon2 and OpenSSL, and envelopes sealed by that
 * implementation are imported in turn, so that a mistake made alike in the module's sealing and
 * opening still shows. The ledger tests share one shape: seed, export, alter the envelope or the
 * ledger, import, and compare the outcome with a dump or query. Imports through the command need
 * an open session, so those tests open one after exporting.
 */
#include "backup/backup_encrypted.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/backup.h"
#include "lib/crypto.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"
#include "lib/text.h"

namespace backup {
namespace {

using testutil::err;
using testutil::ok;
using testutil::query_text;

const std::string kPassword = "correct horse battery";

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(SF_BACKUP_FIXTURES) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- an independent implementation of the envelope, straight on libargon2
// and OpenSSL, sharing no code with the module.

std::string b64(const std::vector<uint8_t>& v) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For a 16-byte salt the
  // buffer is 4 * 6 + 1 = 25 and the call returns 24, to which the string is then cut.
  std::string out(4 * ((v.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), v.data(), static_cast<int>(v.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> unb64(const std::string& s) {
  std::vector<uint8_t> out(s.size() / 4 * 3 + 3);
  // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of three. A
  // 24-character salt ending in two equals signs gives 18, and taking off the padding leaves the
  // 16 real bytes.
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  EXPECT_GE(n, 0) << s;
  size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::vector<uint8_t> argon2id(const std::string& password, const std::vector<uint8_t>& salt) {
  std::vector<uint8_t> key(32);
  // Two passes, 19456 KiB and one lane; the encoded form is not asked for, only the raw 32-byte
  // key. These numbers pin the format: changing them in derive_key alone would fail the tests that
  // compare with this.
  int rc = argon2_hash(2, 19456, 1, password.data(), password.size(), salt.data(), salt.size(), key.data(),
                       key.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return key;
}

// Returns the ciphertext with the 16-byte tag appended, the layout the envelope's ciphertext field
// is tested against. No nonce length is set, so the nonce must have the 12 bytes that OpenSSL
// takes by default for GCM.
std::vector<uint8_t> seal(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
                          const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::optional<std::string> unseal(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
                                  std::vector<uint8_t> sealed) {
  if (sealed.size() < 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  size_t len = sealed.size() - 16;
  std::string out(len, '\0');
  int n = 0, m = 0;
  // The tag has to be set before DecryptFinal, which is the call that verifies it. What the update
  // decrypted is therefore held back until the whole chain has succeeded.
  bool good = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, sealed.data(),
                                static_cast<int>(len)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + len) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!good) return std::nullopt;
  return out;
}

struct Sealed {
  std::string salt, nonce, ciphertext, checksum;
};

// Default arguments are evaluated at each call, so an envelope sealed without an explicit salt and
// nonce gets fresh ones. The checksum is taken over the plaintext, not over the ciphertext.
Sealed independent_seal(const std::string& plain, const std::string& password,
                        std::vector<uint8_t> salt = random_bytes(16),
                        std::vector<uint8_t> nonce = random_bytes(12)) {
  return {b64(salt), b64(nonce), b64(seal(argon2id(password, salt), nonce, plain)), sha256_hex(plain)};
}

// An envelope as another writer might lay it out: compact, keys in another
// order, an unknown key, the solidus escaped.
std::string foreign_envelope(const Sealed& s, const std::string& kdf = "argon2id") {
  std::string ct;
  for (char c : s.ciphertext) ct += c == '/' ? std::string("\\/") : std::string(1, c);
  return "{\"ciphertext_b64\":\"" + ct + "\",\"nonce_b64\":\"" + s.nonce + "\",\"salt_b64\":\"" + s.salt +
         "\",\"plaintext_checksum_sha256\":\"" + s.checksum + "\",\"kdf\":\"" + kdf +
         "\",\"written_by\":\"another "
         "tool\",\"version\":1,\"format\":\"shepherdfolio-desktop-backup-encrypted\"}";
}

// ---- fixtures

void seed(AppState& s) {
  // Rows go in parents first, so that the household, member and pledge a row refers to already
  // exist. The nulls, the umlauts in the memo and the JSON inside the audit row exercise the
  // export's encoding.
  auto r = db::exec(s.db.value, R"(
INSERT INTO church_profile VALUES (1, 'Grace Chapel', 'hash', '2024-01-01T00:00:00+00:00');
INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', 'ann@example.org', NULL, 1, 'c', 'u'),
                           ('m2', NULL, 'Bob', 'Lee', NULL, NULL, 0, 'c', 'u');
INSERT INTO pledges VALUES ('p1', 'm1', 'fund_tithe', 'Tithe', 5000, '2024-01-01', NULL, 'c', 'u');
INSERT INTO contributions VALUES
  ('c1', 'm1', 'fund_tithe', 'p1', 2500, '2024-05-01', 'CASH', 'Grüße', 'POSTED', NULL, NULL, 'c', 'u');
INSERT INTO contribution_audit VALUES ('a1', 'c1', 'CREATE', 'admin', '{"amount_cents":2500}', 'c');
)");
  ASSERT_TRUE(r) << r.error();
}

std::string dump(AppState& s) { return testutil::dump(s.db.value); }

std::string string_of(const std::string& json_reply) {
  auto doc = json::parse(json_reply);
  EXPECT_TRUE(doc && json::root(*doc).is_string());
  return doc ? json::root(*doc).string() : "";
}

std::string export_args(const std::string& password) { return "{\"password\":" + json_quote(password) + "}"; }

std::string import_args(const std::string& text, const std::string& password, bool replace) {
  return "{\"backupJson\":" + json_quote(text) + ",\"password\":" + json_quote(password) +
         ",\"replace\":" + (replace ? "true" : "false") + "}";
}

struct EncryptedTest : ::testing::Test {
  // The folder is declared before the state because members are destroyed in reverse order: the
  // state that uses the folder goes first. The reference s needs the state to be set already, so
  // it comes last.
  testutil::TempDir dir;
  std::unique_ptr<AppState> state = testutil::open_ledger(dir);
  AppState& s = *state;
  void SetUp() override { seed(s); }
  std::string sealed_export(const std::string& password = kPassword) {
    return string_of(ok(s, "export_backup_encrypted", export_args(password)));
  }
};

// ---- Base64 and the key

TEST(Base64Test, StandardVectors) {
  // The last two cases reach the end of the alphabet: bytes ff fe fd split into the six-bit values
  // 63, 63, 59, 61, which are //79, and fb ff gives 62, 63, 60 and one pad.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), coded);
    auto back = base64_decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  auto r = random_bytes(1000);
  EXPECT_EQ(base64_encode(r.data(), r.size()), b64(r));
}

TEST(Base64Test, DecodingIsStrict) {
  // Besides missing or misplaced padding, whitespace and the URL alphabet, this covers unused
  // bits, which must be zero: in Zh== the h is 33, binary 100001, whose low four bits belong to no
  // byte, whereas g is 32 and passes. Otherwise several texts would decode to the same bytes.
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Zm9vY", "Zh==", "Zm9=", "Zm8=\n", " Zm8=", "Zm 8=", "Zm-8",
                          "Zm_8", "Z===", "====", "=Zm8", "Zg==Zg==", "Zm8=Zm9v", "Zm9v\r\nYmFy", "Zm9v!"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(DeriveKeyTest, MatchesArgon2idWithTheFixedParameters) {
  auto salt = random_bytes(16);
  auto key = derive_key(kPassword, salt);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), argon2id(kPassword, salt));
  auto other = derive_key(kPassword + "!", salt);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *key);
}

TEST(DeriveKeyTest, SaltsOfEightBytesOrMoreWork) {
  // Seven bytes is the longest salt refused and eight the shortest accepted; the 7 given to the
  // vector is just the fill value.
  for (size_t n : {0, 1, 7}) {
    auto key = derive_key(kPassword, std::vector<uint8_t>(n, 7));
    ASSERT_FALSE(key) << n;
    EXPECT_EQ(key.error(), "Salt is too short");
  }
  for (size_t n : {8, 16, 64}) EXPECT_TRUE(derive_key(kPassword, std::vector<uint8_t>(n, 7))) << n;
}

// ---- export and import

TEST_F(EncryptedTest, EnvelopeLayout) {
  std::string text = sealed_export();
  auto env = read_envelope(text);
  ASSERT_TRUE(env) << env.error();
  // Rebuilt from the parsed fields, so the comparison pins what parsing alone would not show: key
  // order, indentation, and the lack of extra keys or a final newline.
  const std::string expected =
      "{\n  \"format\": \"shepherdfolio-desktop-backup-encrypted\",\n  \"version\": 1,\n"
      "  \"kdf\": \"argon2id\",\n  \"salt_b64\": \"" +
      env->salt_b64 + "\",\n  \"nonce_b64\": \"" + env->nonce_b64 + "\",\n  \"ciphertext_b64\": \"" +
      env->ciphertext_b64 + "\",\n  \"plaintext_checksum_sha256\": \"" + env->plaintext_checksum_sha256 +
      "\"\n}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(env->salt_b64.size(), 24u);
  EXPECT_EQ(env->nonce_b64.size(), 16u);
  auto salt = unb64(env->salt_b64), nonce = unb64(env->nonce_b64), sealed = unb64(env->ciphertext_b64);
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(nonce.size(), 12u);

  // Any Argon2id + AES-256-GCM implementation opens it.
  auto plain = unseal(argon2id(kPassword, salt), nonce, sealed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(sealed.size(), plain->size() + 16);
  EXPECT_EQ(sha256_hex(*plain), env->plaintext_checksum_sha256);
  auto doc = read_backup(*plain);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->church_name, "Grace Chapel");
  EXPECT_EQ(doc->checksum_sha256, checksum_for_data(doc->data));
  EXPECT_EQ(doc->data.contributions.at(0).memo, std::optional<std::string>("Grüße"));
  // It is exactly what the plain export writes, apart from the moment.
  auto again = export_backup(s.db.value, "Grace Chapel");
  ASSERT_TRUE(again);
  // Both texts are compared from church_name on, which leaves out the export time written before
  // it; the two exports run at different moments.
  auto at = [](const std::string& t) { return t.find("\"church_name\""); };
  EXPECT_EQ(plain->substr(at(*plain)), again->substr(at(*again)));
}

TEST_F(EncryptedTest, EveryExportIsFreshAndEachImports) {
  std::string a = sealed_export(), b = sealed_export();
  auto ea = read_envelope(a), eb = read_envelope(b);
  ASSERT_TRUE(ea && eb);
  // Reusing a nonce under the same key breaks GCM, so two exports with one password must differ in
  // salt and nonce even though the ledger has not changed.
  EXPECT_NE(ea->salt_b64, eb->salt_b64);
  EXPECT_NE(ea->nonce_b64, eb->nonce_b64);
  EXPECT_NE(ea->ciphertext_b64, eb->ciphertext_b64);
  std::string before = dump(s);
  testutil::open_session(s);
  for (const auto& text : {a, b}) {
    EXPECT_EQ(ok(s, "import_backup_encrypted", import_args(text, kPassword, true)), "null");
    EXPECT_EQ(dump(s), before);
  }
}

TEST_F(EncryptedTest, PasswordLengthCountsBytes) {
  const std::string kShort = "Backup password must be at least 8 characters.";
  EXPECT_EQ(err(s, "export_backup_encrypted", export_args("1234567")), kShort);
  EXPECT_EQ(err(s, "export_backup_encrypted", export_args("ééé1")), kShort);  // 7 bytes
  EXPECT_EQ(err(s, "export_backup_encrypted", export_args("")), kShort);
  // Both are exactly eight bytes: é takes two in UTF-8, so four of them reach the minimum.
  for (const std::string& pw : {std::string("12345678"), std::string("éééé")}) {
    std::string text = sealed_export(pw);
    testutil::open_session(s);
    EXPECT_EQ(ok(s, "import_backup_encrypted", import_args(text, pw, false)), "null") << pw;
  }
}

TEST_F(EncryptedTest, MergeAndReplace) {
  // The backup is taken before the ledger changes: it knows neither m9 nor the name X, and the two
  // modes are told apart by what becomes of them.
  std::string text = sealed_export();
  ASSERT_TRUE(db::exec(s.db.value,
                       "INSERT INTO members VALUES ('m9', 'h1', 'Dee', 'Lee', NULL, NULL, 1, 'c', 'u');"
                       "UPDATE members SET first_name = 'X' WHERE id = 'm1'"));
  testutil::open_session(s);
  // Merging puts the backup's version over m1 and keeps m9, which the backup lacks; replacing then
  // drops m9 and leaves m1 and m2.
  ok(s, "import_backup_encrypted", import_args(text, kPassword, false));
  EXPECT_EQ(query_text(s, "SELECT household_id FROM members WHERE id = 'm9'"), "h1");
  EXPECT_EQ(query_text(s, "SELECT first_name FROM members WHERE id = 'm1'"), "Ann");
  ok(s, "import_backup_encrypted", import_args(text, kPassword, true));
  EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM members"), "2");
}

TEST_F(EncryptedTest, AnIndependentlySealedEnvelopeOpens) {
  testutil::open_session(s);
  std::string plain = fixture("foreign_writer.json");
  std::string text = foreign_envelope(independent_seal(plain, kPassword), "scrypt (ignored)");
  EXPECT_EQ(ok(s, "import_backup_encrypted", import_args(text, kPassword, true)), "null");
  EXPECT_EQ(query_text(s, "SELECT name FROM households"), "The Lée \"Family\"");
  EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM members"), "1");
  EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contributions"), "1");
}

TEST_F(EncryptedTest, RefusalsComeInOrderAndChangeNothing) {
  const std::string good = sealed_export();
  const std::string before = dump(s);
  auto env = read_envelope(good);
  ASSERT_TRUE(env);
  // Replaces the string value that follows a key, in the export's own layout with one space after
  // the colon. The key must be present, and the value goes in raw, so it has to be escaped for
  // JSON already. The version is a number and is therefore changed separately below.
  auto set = [](std::string t, const std::string& key, const std::string& value) {
    std::string from = "\"" + key + "\": \"";
    size_t at = t.find(from) + from.size();
    t.replace(at, t.find('"', at) - at, value);
    return t;
  };
  auto with = [&](const std::string& key, const std::string& value) { return set(good, key, value); };
  std::string flipped_ct = env->ciphertext_b64;
  // Swapping one Base64 letter for another keeps the text decodable, so the refusal has to come
  // from the GCM tag.
  flipped_ct[10] = flipped_ct[10] == 'A' ? 'B' : 'A';
  // Encryption and outer checksum are right in these envelopes, so a refusal comes from the backup
  // inside.
  auto sealed_with = [&](const std::string& plain) {
    return foreign_envelope(independent_seal(plain, kPassword));
  };
  std::string plain_doc = *export_backup(s.db.value, "Grace Chapel");
  std::string version2 = good;
  version2.replace(version2.find("\"version\": 1"), 12, "\"version\": 2");

  const std::string kDecrypt = "Decryption failed — wrong password or corrupted file.";
  struct Case {
    std::string name, text, password, message;
  };
  // Two cases break two fields at once and expect the message for the earlier one. AAAAAA== is
  // well-formed but holds only 4 bytes, under the minimum of 8, and AAAA holds 3, less than the
  // 16-byte tag. The escaped line break in the ciphertext case becomes a real one when the JSON is
  // parsed. Parser errors are taken from the parser itself, so rewording them there breaks nothing
  // here.
  const Case cases[] = {
      {"truncated", good.substr(0, 100), kPassword, json::parse(good.substr(0, 100)).error()},
      {"garbage", to_valid_utf8(fixture("garbage.bin")), kPassword,
       json::parse(to_valid_utf8(fixture("garbage.bin"))).error()},
      // A plain backup is told for what it is, not by what it lacks.
      {"plain document", plain_doc, kPassword,
       "This file is a plain backup, not a sealed one: choose the plain restore; it needs no password."},
      {"format", with("format", "shepherdfolio-desktop-backup"), kPassword,
       "Unsupported encrypted backup format."},
      {"version", version2, kPassword, "Unsupported encrypted backup version."},
      {"salt without padding", with("salt_b64", env->salt_b64.substr(0, 22)), kPassword, "Invalid salt."},
      {"nonce with a space", with("nonce_b64", " " + env->nonce_b64.substr(1)), kPassword, "Invalid nonce."},
      {"salt before nonce", set(with("salt_b64", "!"), "nonce_b64", "!"), kPassword, "Invalid salt."},
      {"nonce before ciphertext", set(with("nonce_b64", "!"), "ciphertext_b64", "!"), kPassword,
       "Invalid nonce."},
      {"ciphertext with a line break",
       with("ciphertext_b64", env->ciphertext_b64.substr(0, 8) + "\\n" + env->ciphertext_b64.substr(8)),
       kPassword, "Invalid ciphertext."},
      {"short salt", with("salt_b64", "AAAAAA=="), kPassword, "Salt is too short"},
      {"long nonce", with("nonce_b64", b64(random_bytes(16))), kPassword,
       "Invalid nonce length: a nonce must be 12 bytes."},
      {"empty nonce", with("nonce_b64", ""), kPassword, "Invalid nonce length: a nonce must be 12 bytes."},
      {"wrong password", good, kPassword + " ", kDecrypt},
      {"flipped ciphertext", with("ciphertext_b64", flipped_ct), kPassword, kDecrypt},
      {"ciphertext shorter than a tag", with("ciphertext_b64", "AAAA"), kPassword, kDecrypt},
      {"empty ciphertext", with("ciphertext_b64", ""), kPassword, kDecrypt},
      {"changed plaintext checksum", with("plaintext_checksum_sha256", sha256_hex("x")), kPassword,
       "Decrypted backup failed integrity check."},
      {"upper-case plaintext checksum",
       with("plaintext_checksum_sha256",
            [&] {
              std::string u = env->plaintext_checksum_sha256;
              for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return u;
            }()),
       kPassword, "Decrypted backup failed integrity check."},
      {"inner text not a backup", sealed_with("hello"), kPassword, "Invalid inner backup."},
      {"inner envelope", sealed_with(good), kPassword, "Invalid inner backup."},
      {"inner changed amount", sealed_with(fixture("changed_amount.json")), kPassword,
       "Backup checksum mismatch — file may be corrupted."},
      {"inner foreign key", sealed_with(fixture("foreign_key_broken.json")), kPassword,
       "FOREIGN KEY constraint failed"},
  };
  testutil::open_session(s);
  for (const auto& c : cases) {
    std::string message = err(s, "import_backup_encrypted", import_args(c.text, c.password, true));
    EXPECT_EQ(message, c.message) << c.name;
    // No message may contain the password; the wrong-password case sends the right one plus a
    // space, so this search covers it too.
    EXPECT_EQ(message.find(kPassword), std::string::npos) << c.name;
    EXPECT_EQ(dump(s), before) << c.name;
  }
  // The kdf value is not consulted.
  EXPECT_EQ(ok(s, "import_backup_encrypted", import_args(with("kdf", "bcrypt"), kPassword, true)), "null");
  EXPECT_EQ(dump(s), before);

  // The session comes first, even for a text that is not JSON.
  ok(s, "lock_session");
  for (const std::string& text : {std::string("nonsense"), good}) {
    EXPECT_EQ(err(s, "import_backup_encrypted", import_args(text, kPassword, true)),
              "Unlock with admin PIN to import.");
  }
  testutil::open_session(s);
  // Nine hours later the open session no longer counts. The instant is computed before the clock
  // is replaced, because a lambda that called s.clock() would end up calling itself.
  Instant later = s.clock() + std::chrono::hours(9);
  s.clock = [later] { return later; };
  EXPECT_EQ(err(s, "import_backup_encrypted", import_args(good, kPassword, true)),
            "Unlock with admin PIN to import.");
  EXPECT_EQ(dump(s), before);
}

TEST_F(EncryptedTest, AFlippedByteNeverChangesTheLedger) {
  const std::string good = sealed_export();
  // Without this change a wrongly accepted backup would restore the same data, and the dump
  // comparison could not notice it.
  ASSERT_TRUE(db::exec(s.db.value, "UPDATE members SET first_name = 'Changed' WHERE id = 'm1'"));
  const std::string before = dump(s);
  // The 8 is the length of the quoted key, colon, space and opening quote, so the range covers the
  // value and stops before its closing quote.
  size_t kdf_from = good.find("\"kdf\": \"") + 8, kdf_to = good.find('"', kdf_from);
  std::vector<size_t> positions;
  for (size_t i = 0; i < good.size(); i += 97) positions.push_back(i);
  for (const char* key : {"salt_b64", "nonce_b64", "plaintext_checksum_sha256"}) {
    size_t at = good.find(std::string("\"") + key + "\": \"") + std::strlen(key) + 5;
    for (size_t i = at; i < at + 4; ++i) positions.push_back(i);
  }
  // The envelope ends in a quote, a newline and a brace, so these eight are the last five digits
  // of the checksum and those three.
  for (size_t i = good.size() - 8; i < good.size(); ++i) positions.push_back(i);  // the tag's end
  for (size_t i : positions) {
    std::string t = good;
    // Flipping the lowest bit keeps ASCII in ASCII. In a Base64 value B becomes C, still
    // decodable, and must be caught by a later check such as the tag, while A becomes @ and is
    // refused in decoding.
    t[i] = static_cast<char>(t[i] ^ 0x01);
    auto r = import_encrypted_backup(s.db.value, t, kPassword, true);
    // The kdf value is not checked, so such an import succeeds and puts Ann back. The row is
    // changed again, or the dumps at later positions would no longer equal the earlier one.
    if (i >= kdf_from && i < kdf_to) {
      EXPECT_TRUE(r) << i;
      ASSERT_TRUE(db::exec(s.db.value, "UPDATE members SET first_name = 'Changed' WHERE id = 'm1'"));
      continue;
    }
    EXPECT_FALSE(r) << "byte " << i << ": " << good.substr(i > 20 ? i - 20 : 0, 40);
    EXPECT_EQ(dump(s), before) << i;
  }
}

}  // namespace
}  // namespace backup
