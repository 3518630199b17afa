#include "backup/backup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Names in `folder` other than `keep`: leftovers of a failed write.
std::vector<std::string> others(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> out;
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
    EXPECT_EQ(slurp(file).find(password ? "\"shepherdfolio-desktop-backup-encrypted\""
                                        : "\"shepherdfolio-desktop-backup\""),
              slurp(file).find("\"format\"") + 10);
    EXPECT_TRUE(others(l.dir.path, "backup.json").empty());
    l.sql("DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM members;");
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

TEST(BackupFile, WriteFailuresNameTheFolderOrFile) {
  testutil::TempDir dir;
  fs::path locked = unwritable_folder(dir.path);
  auto r = write_file_replacing(locked / "b.json", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot write to the folder " + locked.string() + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(locked / "b.json"));

  r = write_file_replacing(dir.path / "missing" / "b.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File not found: " + (dir.path / "missing").string());

  // The target is a folder: the rename fails and the temporary file is gone.
  fs::create_directory(dir.path / "taken");
  fs::create_directory(dir.path / "taken" / "x");
  r = write_file_replacing(dir.path / "taken", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot write " + (dir.path / "taken").string() + ": ")) << r.error();
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
  EXPECT_TRUE(fs::is_directory(dir.path / "taken" / "x"));
}

TEST(BackupFile, ReadFailuresAreToldApart) {
  testutil::TempDir dir;
  auto r = read_file(dir.path / "nope.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File not found: " + (dir.path / "nope.json").string());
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
  l.sql("DELETE FROM contribution_audit");
  std::string before = l.dump();
  std::string tampered = plain;
  tampered[tampered.find("Ann")] = 'E';
  struct Case {
    std::string bytes;
    std::optional<std::string> password;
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

}  // namespace
}  // namespace backup
