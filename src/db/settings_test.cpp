/*
 * Runs the settings functions against a SQLite file in a temporary directory, one new database per
 * test. Each test opens it through fresh(), writes by set_setting and reads back by get_setting or
 * list_settings. A read has two layers to check: the Result tells whether the query worked, the
 * optional inside it whether a value is stored.
 */
#include "db/settings.h"

#include <gtest/gtest.h>

#include "lib/test_util.h"

namespace {

// EXPECT is used because gtest's ASSERT macros need a function returning void.
db::Db fresh(const testutil::TempDir& dir) {
  auto d = db::open((dir.path / "s.sqlite").string());
  EXPECT_TRUE(d.has_value());
  EXPECT_TRUE(db::ensure_settings_table(*d).has_value());
  // Db cannot be copied, and *d is part of a Result, so the move must be spelled out.
  return std::move(*d);
}

}  // namespace

TEST(Settings, MissingKeyReadsAsNoneAndSetReplaces) {
  testutil::TempDir dir;
  // Declared after `dir`, so the connection closes before the directory object is destroyed.
  db::Db d = fresh(dir);
  auto none = db::get_setting(d, "lock.idle_minutes");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(db::set_setting(d, "lock.idle_minutes", "15").has_value());
  ASSERT_TRUE(db::set_setting(d, "lock.idle_minutes", "0").has_value());
  auto got = db::get_setting(d, "lock.idle_minutes");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, "0");
  ASSERT_TRUE(db::clear_setting(d, "lock.idle_minutes").has_value());
  ASSERT_TRUE(db::clear_setting(d, "lock.idle_minutes").has_value());
  EXPECT_FALSE(db::get_setting(d, "lock.idle_minutes")->has_value());
}

TEST(Settings, ListByPrefixTakesThePrefixLiterally) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  // '%' and '_' are ordinary characters of a prefix, not wildcards.
  for (const char* k : {"local.backup.folder", "local_x", "locals", "format.date", "local.%"})
    ASSERT_TRUE(db::set_setting(d, k, std::string("v-") + k).has_value());
  auto local = db::list_settings(d, db::kLocalSettingPrefix);
  ASSERT_TRUE(local.has_value());
  // "local_x" and "locals" lack the dot and stay out; '%' sorts before 'b', which fixes the order.
  EXPECT_EQ(*local, (std::vector<db::Setting>{{"local.%", "v-local.%"},
                                              {"local.backup.folder", "v-local.backup.folder"}}));
  auto all = db::list_settings(d);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ(all->front().key, "format.date");
}

TEST(Settings, EnsuringTwiceKeepsTheValues) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::set_setting(d, "format.date", "dmy").has_value());
  ASSERT_TRUE(db::ensure_settings_table(d).has_value());
  EXPECT_EQ(**db::get_setting(d, "format.date"), "dmy");
}

TEST(Settings, AnEmptyViewIsBoundAsEmptyTextNotNull) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  // A default string_view holds a null pointer. Bound as NULL, it would break the column's NOT
  // NULL rule and this call would fail.
  ASSERT_TRUE(db::set_setting(d, "statement.signature", std::string_view{}).has_value());
  auto got = db::get_setting(d, "statement.signature");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, "");
}
