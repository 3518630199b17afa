/*
 * Runs file exports and restores against a real ledger in a temporary folder and judges them by
 * the bytes on disk, the folder's contents and a dump of the database. The export tests look for a
 * complete file or an untouched old one, with no leftovers, and compare the streamed document with
 * the one built in memory. The restore tests change the ledger after exporting, so that the dump
 * shows whether a restore wrote anything. Cancellation is simulated by setting the flag before the
 * call, which makes the stopping point predictable.
 */
#include "backup/backup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "lib/crypto.h"
#include "lib/test_util.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

void seed(testutil::Ledger& l) {
  l.sql(R"(
INSERT INTO church_profile VALUES (1, 'Grace Chapel', 'hash', '2024-01-01T00:00:00+00:00');
INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', NULL, NULL, 1, 'c', 'u');
INSERT INTO contributions VALUES
  ('c1', 'm1', 'fund_tithe', NULL, 2500, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u');
INSERT INTO contribution_audit VALUES ('a1', 'c1', 'CREATE', 'admin', '{}', 'c');
)");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of the statement, so the bytes are flushed
// before the caller's next step reads the file.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Names in `folder` other than `keep`: leftovers of a failed write.
std::vector<std::string> others(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> out;
  // The ledger's own database lives in the same folder and is not a leftover.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != keep && e.path().filename() != "church.sqlite")
      out.push_back(e.path().filename());
  return out;
}

// A folder the running user cannot create files in: a read-only folder, or,
// for root (who may write anywhere), the kernel's /sys.
fs::path unwritable_folder(const fs::path& base) {
  if (::geteuid() == 0) return "/sys";
  fs::path f = base / "locked";
  fs::create_directory(f);
  // Read and execute stay on so that the folder can still be listed and entered; only creating
  // files in it fails.
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
  return f;
}

TEST(BackupFile, PlainAndSealedExportsRestoreTheLedgerTheyCameFrom) {
  for (std::optional<std::string> password :
       {std::optional<std::string>(), std::optional<std::string>("correct horse")}) {
    testutil::Ledger l;
    seed(l);
    std::string before = l.dump();
    fs::path file = l.dir.path / "backup.json";
    auto n = export_backup_file(l.s().db.value, file, password);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, fs::file_size(file));
    // The format value starts 10 characters after its key: 8 for the quoted key, then colon and
    // space. The closing quote in the search text matters, because the plain name is a prefix of
    // the sealed one.
    EXPECT_EQ(slurp(file).find(password ? "\"shepherdfolio-desktop-backup-encrypted\""
                                        : "\"shepherdfolio-desktop-backup\""),
              slurp(file).find("\"format\"") + 10);
    EXPECT_TRUE(others(l.dir.path, "backup.json").empty());
    // Rows that refer to others go first. The household stays, so the restore meets both missing
    // and existing rows.
    l.sql("DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM members;");
    // Counted rather than flagged, so that a second call would fail the test too.
    int called = 0;
    auto r =
        restore_backup_file(l.s().db.value, file, password, true, [&]() -> std::expected<void, std::string> {
          ++called;
          return {};
        });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(l.dump(), before);
  }
}

TEST(BackupFile, AFailedExportLeavesTheExistingFileAndNoPartialFile) {
  testutil::Ledger l;
  seed(l);
  fs::path file = l.dir.path / "backup.json";
  put(file, "the old backup");
  // Too short a password: the export fails before anything is written.
  auto r = export_backup_file(l.s().db.value, file, std::string("short"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Backup password must be at least 8 characters.");
  EXPECT_EQ(slurp(file), "the old backup");
  EXPECT_TRUE(others(l.dir.path, "backup.json").empty());
  // A successful one replaces it whole.
  ASSERT_TRUE(export_backup_file(l.s().db.value, file, std::nullopt));
  EXPECT_TRUE(slurp(file).starts_with("{"));
  EXPECT_TRUE(others(l.dir.path, "backup.json").empty());
}

TEST(BackupFile, ReadFailuresAreToldApart) {
  testutil::TempDir dir;
  auto r = read_file(dir.path / "nope.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File not found: " + (dir.path / "nope.json").string());
  // Opening a folder for reading succeeds and the read fails, so this takes the second error path.
  // The reason is the system's text, so only the prefix is compared.
  r = read_file(dir.path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot read " + dir.path.string() + ": ")) << r.error();
  put(dir.path / "ok.json", std::string("a\0b", 3));
  r = read_file(dir.path / "ok.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string("a\0b", 3));
}

TEST(BackupFile, ABadFileChangesNothingAndMakesNoSafetyCopy) {
  testutil::Ledger l;
  seed(l);
  fs::path file = l.dir.path / "backup.json";
  ASSERT_TRUE(export_backup_file(l.s().db.value, file, std::string("correct horse")));
  std::string sealed = slurp(file);
  ASSERT_TRUE(export_backup_file(l.s().db.value, file, std::nullopt));
  std::string plain = slurp(file);
  // Makes the ledger differ from both backups, so a restore that went through would change the
  // dump.
  l.sql("DELETE FROM contribution_audit");
  std::string before = l.dump();
  std::string tampered = plain;
  // Ann becomes Enn: still valid JSON of the same length, so only the checksum can tell.
  tampered[tampered.find("Ann")] = 'E';
  struct Case {
    std::string bytes;
    std::optional<std::string> password;
    // Left empty for the cut-off and non-JSON texts, where the case only has to fail and the
    // wording is not pinned.
    std::string message;
  } cases[] = {
      {plain.substr(0, plain.size() / 2), std::nullopt, ""},
      {tampered, std::nullopt, "Backup checksum mismatch — file may be corrupted."},
      {sealed, std::string("wrong password"), "Decryption failed — wrong password or corrupted file."},
      {"not json", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    put(file, c.bytes);
    bool called = false;
    auto r = restore_backup_file(l.s().db.value, file, c.password, true,
                                 [&]() -> std::expected<void, std::string> {
                                   called = true;
                                   return {};
                                 });
    ASSERT_FALSE(r);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_FALSE(called) << r.error();
    EXPECT_EQ(l.dump(), before);
  }
  // A failing step before writing stops the restore with its message.
  put(file, plain);
  auto r = restore_backup_file(
      l.s().db.value, file, std::nullopt, true,
      []() -> std::expected<void, std::string> { return std::unexpected(std::string("no")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(l.dump(), before);
}

// Many rows, so that the export goes through the sink in several pieces.
void seed_many(testutil::Ledger& l, int gifts) {
  seed(l);
  // With gifts at 50 the new rows are g1 to g50, since the step runs while i is below 50; with c1
  // from seed that makes 51 contributions. The memos carry quotes and a two-byte letter, so the
  // pieces hold escapes and non-ASCII text.
  l.sql(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" +
        std::to_string(gifts) + R"()
INSERT INTO contributions SELECT 'g' || i, 'm1', 'fund_tithe', NULL, i, '2024-05-01', 'CHECK',
  'memo "' || i || '" é', 'POSTED', NULL, NULL, 'c', 'u' FROM n;
)");
}

std::string without_exported_at(std::string text) {
  size_t at = text.find("\"exported_at\": \"");
  // 16 is the length of the quoted key, the colon, the space and the opening quote of the value.
  // The closing quote stays behind, which does not matter because both sides of a comparison are
  // cut the same way.
  size_t end = text.find('"', at + 16);
  return text.erase(at, end - at);
}

TEST(BackupFile, TheStreamedPlainExportIsTheDocumentByteForByte) {
  testutil::Ledger l;
  seed_many(l, 20000);
  fs::path file = l.dir.path / "backup.json";
  Progress progress;
  auto n = export_backup_file(l.s().db.value, file, std::nullopt, &progress);
  ASSERT_TRUE(n) << n.error();
  std::string text = slurp(file);
  // Guards the test itself: a smaller text could pass without the sink having handed on several
  // pieces.
  ASSERT_GT(text.size(), 3 * DocumentSink::kPiece);
  EXPECT_EQ(*n, text.size());
  // The checksum written into the header at the end is the data's.
  auto doc = read_backup(text);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->checksum_sha256, checksum_for_data(doc->data));
  // Parsing and writing again must give the same bytes, which shows that the checksum filled in
  // late sits exactly where the writer puts it.
  EXPECT_EQ(write_backup(*doc), text);
  auto memory = export_backup(l.s().db.value, "Grace Chapel");
  ASSERT_TRUE(memory);
  EXPECT_EQ(without_exported_at(*memory), without_exported_at(text));
  auto rows = count_ledger_rows(l.s().db.value);
  ASSERT_TRUE(rows);
  EXPECT_GT(*rows, 20000u);
  // The total comes from count_ledger_rows before the export and the done count from the rows as
  // they are written, so a table missed by one side shows here.
  EXPECT_EQ(progress.total.load(), *rows);
  EXPECT_EQ(progress.done.load(), *rows);
}

TEST(BackupFile, TheStreamedSealedExportKeepsTheEnvelopeFormat) {
  testutil::Ledger l;
  seed_many(l, 20000);
  fs::path file = l.dir.path / "sealed.json";
  ASSERT_TRUE(export_backup_file(l.s().db.value, file, std::string("correct horse")));
  std::string text = slurp(file);
  auto e = read_envelope(text);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(write_envelope(*e), text);
  EXPECT_EQ(e->format, kEncryptedFormat);
  EXPECT_EQ(e->kdf, "argon2id");
  auto salt = base64_decode(e->salt_b64);
  auto nonce = base64_decode(e->nonce_b64);
  auto sealed = base64_decode(e->ciphertext_b64);
  ASSERT_TRUE(salt && nonce && sealed);
  EXPECT_EQ(salt->size(), 16u);
  auto key = derive_key("correct horse", *salt);
  ASSERT_TRUE(key);
  // Decrypts in place and drops the tag, so from here on sealed holds the plain document.
  ASSERT_TRUE(gcm_open(*key, *nonce, *sealed));
  std::string plain(sealed->begin(), sealed->end());
  EXPECT_EQ(sha256_hex(plain), e->plaintext_checksum_sha256);
  auto doc = read_backup(plain);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->checksum_sha256, checksum_for_data(doc->data));
  EXPECT_EQ(write_backup(*doc), plain);
  auto memory = export_backup(l.s().db.value, "Grace Chapel");
  ASSERT_TRUE(memory);
  EXPECT_EQ(without_exported_at(*memory), without_exported_at(plain));
}

TEST(BackupFile, ACancelledExportLeavesTheExistingFileAndNoPartialFile) {
  for (std::optional<std::string> password :
       {std::optional<std::string>(), std::optional<std::string>("correct horse")}) {
    testutil::Ledger l;
    seed_many(l, 100);
    fs::path file = l.dir.path / "backup.json";
    put(file, "the old backup");
    Progress progress;
    // Set before the call, so the export stops when it first looks at the flag, on the plain and
    // on the sealed route.
    progress.cancel = true;
    auto r = export_backup_file(l.s().db.value, file, password, &progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kCancelled);
    EXPECT_EQ(slurp(file), "the old backup");
    EXPECT_TRUE(others(l.dir.path, "backup.json").empty());
  }
}

TEST(BackupFile, AnExportIntoAReadOnlyFolderSaysSoAndWritesNothing) {
  testutil::Ledger l;
  seed(l);
  fs::path locked = unwritable_folder(l.dir.path);
  auto r = export_backup_file(l.s().db.value, locked / "b.json", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot write to the folder " + locked.string() + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(locked / "b.json"));
}

// A sealed backup is decoded and decrypted in the file's own buffer; one
// whose Base64 holds JSON escapes ("\/" is valid JSON for "/") is decoded
// apart, and restores the same.
TEST(BackupFile, ASealedRestoreDecodesInPlaceOrApartWhenEscaped) {
  std::string text = "QUJD/+8=";
  std::string in_place = text;
  // The output pointer is the input's own buffer. That works because four characters give at most
  // three bytes, so writing stays behind reading: 8 characters become the 5 bytes 41 42 43 ff ef
  // here.
  auto n = base64_decode_to(in_place, reinterpret_cast<uint8_t*>(in_place.data()));
  ASSERT_TRUE(n);
  EXPECT_EQ(in_place.substr(0, *n), std::string("ABC\xff\xef"));
  // The J is 9, binary 001001; its low two bits belong to no byte and are not zero, so the text is
  // refused.
  EXPECT_FALSE(base64_decode_to("QUJ=", reinterpret_cast<uint8_t*>(in_place.data())));

  testutil::Ledger l;
  seed_many(l, 300);
  std::string before = l.dump();
  fs::path file = l.dir.path / "sealed.json";
  ASSERT_TRUE(export_backup_file(l.s().db.value, file, std::string("correct horse")));
  std::string sealed = slurp(file);
  std::string escaped = sealed;
  size_t body = escaped.find("\"ciphertext_b64\": \"") + 19;
  size_t end = escaped.find('"', body);
  // Goes from the end to the start, so that an insertion shifts only characters already visited
  // and the positions still to come stay right.
  for (size_t i = end; i-- > body;)
    if (escaped[i] == '/') escaped.insert(i, "\\");
  ASSERT_NE(escaped, sealed) << "the ciphertext should hold a slash";
  for (const std::string& bytes : {sealed, escaped}) {
    put(file, bytes);
    l.sql("DELETE FROM contribution_audit; DELETE FROM contributions;");
    auto r = restore_backup_file(l.s().db.value, file, std::string("correct horse"), true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows[kContributions], 301u);
    EXPECT_EQ(l.dump(), before);
  }
}

// A restore cancelled in each of its phases leaves the ledger as it was. The
// phase is reached by cancelling from the start and giving the restore only
// what brings it to that phase: reading stops first; a document whose text
// is already read stops in checking; a parsed one in writing; one without
// rows (so nothing to write) in indexing, after the ledger was emptied.
TEST(BackupFile, ACancelledRestoreChangesNothingInEveryPhase) {
  testutil::Ledger l;
  seed_many(l, 50);
  fs::path file = l.dir.path / "backup.json";
  ASSERT_TRUE(export_backup_file(l.s().db.value, file, std::nullopt));
  std::string text = slurp(file);
  // The file still holds the audit row, so a restore that got through despite the cancellation
  // would bring it back and change the dump.
  l.sql("DELETE FROM contribution_audit");
  std::string before = l.dump();

  Progress progress;
  progress.cancel = true;
  auto read = restore_backup_file(l.s().db.value, file, std::nullopt, true, nullptr, &progress);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kCancelled);
  EXPECT_EQ(progress.phase.load(), Phase::Reading);

  auto checked = parse_backup(text, &progress);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), kCancelled);
  EXPECT_EQ(progress.phase.load(), Phase::Checking);

  // Parsed without progress, as the flag, still set, would stop it in checking.
  auto doc = parse_backup(text);
  ASSERT_TRUE(doc);
  for (bool replace : {true, false}) {
    auto written = import_parsed_backup(l.s().db.value, *doc, replace, nullptr, &progress);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kCancelled);
    EXPECT_EQ(progress.phase.load(), Phase::Writing);
    EXPECT_EQ(l.dump(), before);
  }

  // The checksum has to match the empty data, or parse_backup would refuse the document before the
  // import is reached.
  std::string empty = write_backup(
      DesktopBackup{std::string(kFormat), kVersion, "2024-01-01T00:00:00Z", "C", checksum_for_data({}), {}});
  auto none = parse_backup(empty);
  ASSERT_TRUE(none);
  // Replace clears the tables before indexing, so an equal dump shows that the clearing was
  // undone.
  auto indexed = import_parsed_backup(l.s().db.value, *none, true, nullptr, &progress);
  ASSERT_FALSE(indexed);
  EXPECT_EQ(indexed.error(), kCancelled);
  EXPECT_EQ(progress.phase.load(), Phase::Indexing);
  EXPECT_EQ(l.dump(), before);

  // Not cancelled: the same restore goes through and counts its rows.
  progress.cancel = false;
  auto done = restore_backup_file(l.s().db.value, file, std::nullopt, true, nullptr, &progress);
  ASSERT_TRUE(done) << done.error();
  // The 50 gifts and c1 from seed; the audit row is back as well, although it was deleted above.
  EXPECT_EQ(done->rows[kContributions], 51u);
  EXPECT_EQ(done->rows[kAudit], 1u);
  EXPECT_EQ(progress.phase.load(), Phase::Indexing);
  EXPECT_EQ(progress.done.load(), progress.total.load());
}

}  // namespace
}  // namespace backup
