/*
 * Runs safety copies through real ledger files: making and naming a copy, keeping the newest five,
 * putting one back, refusing a damaged one, and the guard that keeps a copy only for a change.
 * Each test builds its own ledger, changes it with plain SQL and compares text dumps or listed
 * names before and after. Times come from fixed instants rather than the system clock, so file
 * names, dates and order can be checked exactly.
 */
#include "backup/safety_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/backup_document.h"
#include "lib/test_util.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Counts seconds from midnight UTC on 15 December 2026, and larger values carry into minutes and
// hours: at(3723) is 01:02:03. Tests rely on a larger argument giving a later name, and so a place
// nearer the front of the list.
Instant at(int seconds) {
  return Instant(sys_days(2026y / 12 / 15).time_since_epoch()) + std::chrono::seconds(seconds);
}

TEST(SafetyCopies, ACopyIsAValidLedgerEqualToTheStateBefore) {
  testutil::Ledger l;
  l.sql("INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  std::string before = l.dump();
  fs::path ledger = l.s().db_path;
  // 3723 seconds and 45 milliseconds make 01:02:03.045, which appears as T010203045Z in the file
  // name and as 01:02:03.045+00:00 in the list. The leading zeros matter, because names sort by
  // date only at a fixed width.
  auto made = make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(3723) + milliseconds(45));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->parent_path(), ledger.parent_path() / "safety");
  EXPECT_EQ(made->filename().string(),
            ledger.stem().string() + ".20261215T010203045Z.restore-replace.sqlite3");
  // Opening the copy as a database of its own and dumping it compares the records, not the bytes
  // of the two files.
  auto copy = db::open(made->string());
  ASSERT_TRUE(copy);
  EXPECT_EQ(testutil::dump(*copy), before);

  auto list = list_safety_copies(ledger);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].date, "2026-12-15T01:02:03.045+00:00");
  EXPECT_EQ((*list)[0].operation, "restore-replace");
  EXPECT_EQ((*list)[0].size, fs::file_size(*made));
  EXPECT_GT((*list)[0].size, 0u);
}

TEST(SafetyCopies, OnlyTheNewestFiveAreKeptNewestFirst) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  // Unrelated files in the folder are left alone and not listed.
  fs::create_directories(ledger.parent_path() / "safety");
  // The temporary stream closes at the end of this statement, so the file is on disk before any
  // copy is made and the old ones are removed.
  std::ofstream(ledger.parent_path() / "safety" / "notes.txt") << "x";
  // Odd seconds are merges and even ones imports, so the operation read back below also shows
  // which copy it came from: second 6 is import-online-replace, second 3 is restore-merge.
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, i % 2 ? kOpRestoreMerge : kOpImportReplace, at(i)));
  // Two in the same millisecond both survive.
  ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, kOpPutBack, at(6)));
  // Eight copies were made, at seconds 0 to 6 and a second one at 6, which is stamped one
  // millisecond later instead of overwriting the first. The newest five are therefore 6.001,
  // 6.000, 5, 4 and 3.
  auto list = list_safety_copies(ledger);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].date, "2026-12-15T00:00:06.001+00:00");
  EXPECT_EQ((*list)[0].operation, "put-back");
  EXPECT_EQ((*list)[1].date, "2026-12-15T00:00:06.000+00:00");
  EXPECT_EQ((*list)[1].operation, "import-online-replace");
  EXPECT_EQ((*list)[4].date, "2026-12-15T00:00:03.000+00:00");
  EXPECT_EQ((*list)[4].operation, "restore-merge");
  EXPECT_TRUE(fs::exists(ledger.parent_path() / "safety" / "notes.txt"));
  // Five copies and notes.txt make six entries, so this also shows that no file under a temporary
  // name stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(ledger.parent_path() / "safety"), {}), 6);
}

TEST(SafetyCopies, PuttingOneBackRestoresThatStateAndCopiesTheCurrentOneFirst) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  l.sql("INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  std::string first = l.dump();
  ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(1)));
  l.sql("DELETE FROM households; INSERT INTO households VALUES ('h2', 'Kim', 'c', 'u')");
  std::string second = l.dump();
  ASSERT_NE(first, second);

  // Number 1 means the copy made at second 1, as the list stood before this call. The put-back's
  // own copy, stamped second 2, becomes number 1 only afterwards.
  auto r = put_back_safety_copy(l.s().db.value, ledger, 1, [] { return at(2); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(l.dump(), first);
  auto list = list_safety_copies(ledger);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].operation, "put-back");
  // The copy made first holds the state that was replaced: putting it back undoes the put-back.
  ASSERT_TRUE(put_back_safety_copy(l.s().db.value, ledger, 1, [] { return at(3); }));
  EXPECT_EQ(l.dump(), second);

  // Three copies exist by now, since both put-backs changed the ledger and kept theirs. Numbers
  // start at 1 and the type is unsigned, so 0 needs refusing just as 9 does: taking 1 from it
  // would wrap to a huge index.
  r = put_back_safety_copy(l.s().db.value, ledger, 9, [] { return at(4); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No safety copy number 9.");
  r = put_back_safety_copy(l.s().db.value, ledger, 0, [] { return at(4); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No safety copy number 0.");
}

// A put-back brings back the records, not the machine's own: a PIN changed
// (and a recovery code renewed) after the copy was made stay as they are, and
// so do the other "local." settings; the ledger's own settings come back.
TEST(SafetyCopies, PuttingOneBackKeepsTheCurrentPinAndRecoveryCode) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  l.sql(
      "DELETE FROM church_profile; INSERT INTO church_profile VALUES (1, 'Grace', 'old-pin-hash', 'c');"
      "INSERT INTO ledger_settings VALUES ('local.recovery_code_hash', 'old-code-hash'),"
      " ('local.auto_backup.folder', '/old'), ('lock.idle_minutes', '5');"
      "INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(1)));
  // Covers each way a value can differ from the copy: local settings changed, deleted and added
  // since, beside the church name, an ordinary setting and the households, which must all return
  // to the copied state.
  l.sql(
      "UPDATE church_profile SET admin_pin_hash = 'new-pin-hash', name = 'Grace Chapel';"
      "UPDATE ledger_settings SET value = 'new-code-hash' WHERE key = 'local.recovery_code_hash';"
      "DELETE FROM ledger_settings WHERE key = 'local.auto_backup.folder';"
      "INSERT INTO ledger_settings VALUES ('local.window.size', '800x600');"
      "UPDATE ledger_settings SET value = '30' WHERE key = 'lock.idle_minutes';"
      "DELETE FROM households");

  auto r = put_back_safety_copy(l.s().db.value, ledger, 1, [] { return at(2); });
  ASSERT_TRUE(r) << r.error();
  // One row mixes both sources: the name comes from the copy and the PIN hash from the current
  // ledger, so church_profile can be neither copied whole nor left alone.
  EXPECT_EQ(l.text("SELECT name || '/' || admin_pin_hash FROM church_profile"), "Grace/new-pin-hash");
  // The deleted local folder must not return from the copy, and the window size, which the copy
  // lacks, must survive. Only lock.idle_minutes goes back, from 30 to 5.
  EXPECT_EQ(
      l.text(
          "SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM ledger_settings ORDER BY key)"),
      "local.recovery_code_hash=new-code-hash local.window.size=800x600 lock.idle_minutes=5");
  EXPECT_EQ(l.count("households"), 1);
}

TEST(SafetyCopies, ADamagedCopyIsRefusedAndChangesNothing) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  l.sql("INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  auto made = make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(1));
  ASSERT_TRUE(made);
  // An SQLite file header is 100 bytes long, so what is left still begins like a database but
  // holds no complete page.
  fs::resize_file(*made, 100);
  std::string before = l.dump();
  auto r = put_back_safety_copy(l.s().db.value, ledger, 1, [] { return at(2); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Safety copy is damaged: ")) << r.error();
  EXPECT_EQ(l.dump(), before);
  // The refused put-back left no copy of its own, and the damaged file is still listed rather than
  // deleted.
  EXPECT_EQ(list_safety_copies(ledger)->size(), 1u);
}

// Returns file names newest first. It uses EXPECT because ASSERT can only be used in functions
// returning void; a failed listing is reported and gives an empty result.
std::vector<std::string> names(const fs::path& ledger) {
  std::vector<std::string> out;
  auto list = list_safety_copies(ledger);
  EXPECT_TRUE(list);
  if (list)
    for (const SafetyCopy& c : *list) out.push_back(c.path.filename().string());
  return out;
}

// Five copies kept already, then operations through the guard: one that
// fails (or is cancelled: the guard is left unsettled), one that changes
// nothing, one that changes the ledger.
TEST(SafetyCopyGuard, OnlyAChangeKeepsItsCopyAndOnlyThenIsTheOldestDropped) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, kOpRestoreMerge, at(i)));
  const std::vector<std::string> five = names(ledger);
  // Starts after the five copies at seconds 0 to 4 and moves on with each call, so a guard's copy
  // would sort as the newest.
  int second = 10;
  auto clock = [&second] { return at(second++); };

  {
    SafetyCopyGuard failed(l.s().db.value, ledger, clock);
    // before_write only returns a function; the second pair of parentheses calls it and makes the
    // copy.
    ASSERT_TRUE(failed.before_write(kOpRestoreReplace)());
    EXPECT_EQ(list_safety_copies(ledger)->size(), 6u);  // made, the older ones all still there
  }
  EXPECT_EQ(names(ledger), five);

  {
    SafetyCopyGuard unchanged(l.s().db.value, ledger, clock);
    ASSERT_TRUE(unchanged.make(kOpRestoreReplace));
    LedgerChanges c = unchanged.settle();
    // Checked before any(), because a failed comparison clears known, and an empty result would
    // then not prove that nothing changed.
    EXPECT_TRUE(c.known);
    EXPECT_FALSE(c.any());
    EXPECT_EQ(unchanged.kept(), "");
  }
  EXPECT_EQ(names(ledger), five);

  {
    SafetyCopyGuard never(l.s().db.value, ledger, clock);  // the operation never came to write
    EXPECT_TRUE(never.settle().tables.empty());
  }
  EXPECT_EQ(names(ledger), five);

  SafetyCopyGuard changed(l.s().db.value, ledger, clock);
  ASSERT_TRUE(changed.make(kOpImportMerge));
  l.sql("INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  LedgerChanges c = changed.settle();
  EXPECT_TRUE(c.any());
  EXPECT_TRUE(changed.kept().ends_with(".import-online-merge.sqlite3")) << changed.kept();
  std::vector<std::string> now = names(ledger);
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(now[0], changed.kept());
  // The earlier list runs from second 4 down to 0, so its first four names remain and the copy of
  // second 0 is the one dropped.
  EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.end()),
            std::vector<std::string>(five.begin(), five.begin() + 4));
}

// Writes one table's counts as added, changed, removed and unchanged, such as "2+ 1~ 1- 1=". A
// table missing from the report gives "absent", which keeps it apart from one with all counts at
// zero.
std::string counts(const LedgerChanges& c, const std::string& table) {
  for (const TableChanges& t : c.tables)
    if (t.table == table)
      return std::to_string(t.added) + "+ " + std::to_string(t.changed) + "~ " + std::to_string(t.removed) +
             "- " + std::to_string(t.unchanged) + "=";
  return "absent";
}

TEST(SafetyCopyGuard, ChangesAreCountedRowByRowAgainstTheCopy) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  l.sql(R"(
INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u'), ('h2', 'Kim', 'c', 'u'), ('h3', 'Ng', 'c', 'u');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', NULL, NULL, 1, 'c', 'u');
INSERT INTO statement_settings VALUES (1, 'Road', 'Thanks', 'Amen');
INSERT INTO ledger_settings VALUES ('a', '1'), ('b', '2');
)");
  SafetyCopyGuard g(l.s().db.value, ledger, [] { return at(1); });
  ASSERT_TRUE(g.make(kOpRestoreMerge));
  l.sql(R"(
UPDATE households SET name = 'Leigh' WHERE id = 'h1';
DELETE FROM households WHERE id = 'h3';
INSERT INTO households VALUES ('h4', 'Park', 'c', 'u'), ('h5', 'Ortiz', 'c', 'u');
UPDATE members SET email = 'ann@example.org' WHERE id = 'm1';
UPDATE statement_settings SET closing = 'Amen.';
UPDATE ledger_settings SET value = '2' WHERE key = 'b';
)");
  LedgerChanges c = g.settle();
  ASSERT_TRUE(c.known);
  // h4 and h5 were added, h1 was renamed, h3 was deleted and h2 was left alone.
  EXPECT_EQ(counts(c, "households"), "2+ 1~ 1- 1=");
  EXPECT_EQ(counts(c, "members"), "0+ 1~ 0- 0=");  // a NULL that became a value is a change
  EXPECT_EQ(counts(c, "contributions"), "0+ 0~ 0- 0=");
  // The test never touches funds; the three unchanged rows were in the ledger from the start.
  EXPECT_EQ(counts(c, "funds"), "0+ 0~ 0- 3=");
  EXPECT_EQ(counts(c, "statement_settings"), "0+ 1~ 0- 0=");
  // The UPDATE gave b the value it already had, so it counts as unchanged: values are compared,
  // not writes.
  EXPECT_EQ(counts(c, "ledger_settings"), "0+ 0~ 0- 2=");
  EXPECT_EQ(counts(c, "pledge_paid"), "absent");
  EXPECT_EQ(counts(c, "schema_migrations"), "absent");
  // The document's six tables first, in its order.
  ASSERT_GE(c.tables.size(), 6u);
  for (int t = 0; t < kTableCount; ++t) EXPECT_EQ(c.tables[static_cast<size_t>(t)].table, kTableKeys[t]);
  EXPECT_FALSE(g.kept().empty());
}

TEST(SafetyCopies, PuttingBackAnIdenticalCopyKeepsNoNewCopy) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(1)));
  auto r = put_back_safety_copy(l.s().db.value, ledger, 1, [] { return at(2); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->any());
  // The put-back's own copy from second 2 is gone because settling found no difference; only the
  // one from second 1 remains.
  EXPECT_EQ(list_safety_copies(ledger)->size(), 1u);
}

}  // namespace
}  // namespace backup
