/*
 * Runs default_db_path and open_ledger against real environment variables and real files. The path
 * test changes the process environment through EnvGuard, one block per case, so that no case sees
 * another's values. The ledger tests each work in a temporary directory and check the returned
 * AppState, or the error text and what is left on disk.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/schema.h"
#include "lib/test_util.h"

namespace {

// Sets one variable for the guard's lifetime, or removes it when `value` is null, and puts the
// earlier state back at the end of the block. The environment belongs to the whole process, so a
// value left behind would reach later tests.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const char* value) : name(n) {
    // Copied before setenv, which may invalidate the pointer getenv returned. An empty optional
    // means the variable was not set, which differs from set but empty.
    if (const char* o = std::getenv(n)) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvGuard() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace

TEST(Startup, DataLocationFollowsXdgThenHome) {
  {
    EnvGuard x("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(app::default_db_path().value(), "/srv/data/org.shepherdfolio.desktop/data/church.sqlite");
  }
  {
    EnvGuard x("XDG_DATA_HOME", nullptr);
    EnvGuard h("HOME", "/home/ann");
    EXPECT_EQ(app::default_db_path().value(),
              "/home/ann/.local/share/org.shepherdfolio.desktop/data/church.sqlite");
  }
  {
    EnvGuard x("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored
    EnvGuard h("HOME", "/home/ann");
    EXPECT_EQ(app::default_db_path().value(),
              "/home/ann/.local/share/org.shepherdfolio.desktop/data/church.sqlite");
  }
  {
    EnvGuard x("XDG_DATA_HOME", nullptr);
    EnvGuard h("HOME", nullptr);
    EXPECT_FALSE(app::default_db_path().has_value());
  }
}

TEST(Startup, FirstRunCreatesDirectoriesAndALockedLedger) {
  testutil::TempDir dir;
  auto path = dir.path / "org.shepherdfolio.desktop" / "data" / "church.sqlite";
  auto s = app::open_ledger(path);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ((*s)->db_path, path);
  EXPECT_FALSE((*s)->session.value.unlocked);
  EXPECT_TRUE((*s)->session.value.actor.empty());
  EXPECT_EQ(testutil::query_int(**s, "SELECT COUNT(*) FROM funds"), 3);
  // SQLite keeps this switch per connection, not in the file, so the check has to go through the
  // connection open_ledger returned.
  EXPECT_EQ(testutil::query_int(**s, "PRAGMA foreign_keys"), 1);
}

TEST(Startup, SecondRunKeepsDataAndStartsLocked) {
  testutil::TempDir dir;
  auto path = dir.path / "data" / "church.sqlite";
  {
    // The block destroys the first AppState, and its connection with it, before the same file is
    // opened again.
    auto s = app::open_ledger(path);
    ASSERT_TRUE(s.has_value());
    testutil::open_session(**s);
    ASSERT_TRUE(
        db::exec((*s)->db.value, "INSERT INTO households VALUES ('h', 'Smith', 'c', 'u')").has_value());
  }
  auto s = app::open_ledger(path);
  ASSERT_TRUE(s.has_value());
  // The unlocked session lived in the first AppState's memory; the second start builds a new one,
  // locked by default.
  EXPECT_FALSE((*s)->session.value.unlocked);
  EXPECT_EQ(testutil::query_text(**s, "SELECT name FROM households"), "Smith");
  // Still 2 and 3, not 4 and 6: a second start neither records the migrations again nor seeds the
  // funds twice.
  EXPECT_EQ(testutil::query_int(**s, "SELECT COUNT(*) FROM schema_migrations"), 2);
  EXPECT_EQ(testutil::query_int(**s, "SELECT COUNT(*) FROM funds"), 3);
}

TEST(Startup, FailuresReturnTheirText) {
  testutil::TempDir dir;
  // A file where the data directory should be.
  std::ofstream(dir.path / "blocker") << "x";
  auto s = app::open_ledger(dir.path / "blocker" / "data" / "church.sqlite");
  ASSERT_FALSE(s.has_value());
  // Only part of the text is compared, since open_ledger appends the directory's path to the
  // system's message.
  EXPECT_NE(s.error().find("Not a directory"), std::string::npos) << s.error();

  // A file that is not a database.
  std::ofstream(dir.path / "notes.sqlite") << std::string(4096, 'x');
  // The file must have content, as SQLite takes an empty one for a new database. SQLite reads the
  // header only when a statement needs it, so the error can come from a step after db::open.
  s = app::open_ledger(dir.path / "notes.sqlite");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "file is not a database");
}

namespace {

// Gives an empty string when the file cannot be opened, so the caller checks that the first
// reading is not empty; otherwise two failed reads would compare equal.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Startup, AFailedStartOnAFileFromANewerVersionLeavesItByteForByte) {
  // A version-3 file from a newer installation: a column renamed, the query
  // indexes not there. This version cannot create them and must not start,
  // nor leave any of them (or anything else) behind.
  testutil::TempDir dir;
  auto path = dir.path / "church.sqlite";
  {
    // This connection closes at the end of the block, before the bytes are read for comparison.
    auto d = db::open(path.string());
    ASSERT_TRUE(d.has_value());
    ASSERT_TRUE(db::apply_migrations(*d).has_value());
    ASSERT_TRUE(db::ensure_default_funds(*d).has_value());
    ASSERT_TRUE(db::exec(*d,
                         "ALTER TABLE contributions RENAME COLUMN gift_date TO given_on;"
                         "INSERT INTO schema_migrations VALUES (3, '2030-01-01 00:00:00');")
                    .has_value());
  }
  const std::string before = file_bytes(path);
  ASSERT_FALSE(before.empty());
  auto s = app::open_ledger(path);
  ASSERT_FALSE(s.has_value());
  // The index step fails on the renamed column, before the settings tables and the funds are
  // reached.
  EXPECT_EQ(s.error(), "no such column: gift_date");
  EXPECT_EQ(file_bytes(path), before);
}
