#include "backup/safety_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/test_util.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

Instant at(int seconds) {
  return Instant(sys_days(2026y / 12 / 15).time_since_epoch()) + std::chrono::seconds(seconds);
}

TEST(SafetyCopies, ACopyIsAValidLedgerEqualToTheStateBefore) {
  testutil::Ledger l;
  l.sql("INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  std::string before = l.dump();
  fs::path ledger = l.s().db_path;
  auto made = make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(3723) + milliseconds(45));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->parent_path(), ledger.parent_path() / "safety");
  EXPECT_EQ(made->filename().string(),
            ledger.stem().string() + ".20261215T010203045Z.restore-replace.sqlite3");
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
  std::ofstream(ledger.parent_path() / "safety" / "notes.txt") << "x";
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, i % 2 ? kOpRestoreMerge : kOpImportReplace, at(i)));
  // Two in the same millisecond both survive.
  ASSERT_TRUE(make_safety_copy(l.s().db.value, ledger, kOpPutBack, at(6)));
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

  auto r = put_back_safety_copy(l.s().db.value, ledger, 1, at(2));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(l.dump(), first);
  auto list = list_safety_copies(ledger);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].operation, "put-back");
  // The copy made first holds the state that was replaced: putting it back undoes the put-back.
  ASSERT_TRUE(put_back_safety_copy(l.s().db.value, ledger, 1, at(3)));
  EXPECT_EQ(l.dump(), second);

  r = put_back_safety_copy(l.s().db.value, ledger, 9, at(4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No safety copy number 9.");
  r = put_back_safety_copy(l.s().db.value, ledger, 0, at(4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No safety copy number 0.");
}

TEST(SafetyCopies, ADamagedCopyIsRefusedAndChangesNothing) {
  testutil::Ledger l;
  fs::path ledger = l.s().db_path;
  l.sql("INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u')");
  auto made = make_safety_copy(l.s().db.value, ledger, kOpRestoreReplace, at(1));
  ASSERT_TRUE(made);
  fs::resize_file(*made, 100);
  std::string before = l.dump();
  auto r = put_back_safety_copy(l.s().db.value, ledger, 1, at(2));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Safety copy is damaged: ")) << r.error();
  EXPECT_EQ(l.dump(), before);
  EXPECT_EQ(list_safety_copies(ledger)->size(), 1u);
}

}  // namespace
}  // namespace backup
