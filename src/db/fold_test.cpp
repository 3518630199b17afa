/*
 * Checks the folding by direct calls and through the SQL functions of a freshly opened in-memory
 * database.
 */
#include "db/fold.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"

namespace {

TEST(Fold, LowersAndStripsLatinDiacritics) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Some cases must come back unchanged: × and ÷ inside the Latin-1 range, letters outside both
  // tables, and the byte ff, which cannot start a UTF-8 sequence and is copied alone.
  const Case cases[] = {
      {"Zoë", "zoe"},
      {"JOSÉ", "jose"},
      {"Zoe\xcc\x88", "zoe"},  // e + combining diaeresis
      {"Ægir Søren", "aegir soren"},
      {"Straße", "strasse"},
      {"Łukasz Dvořák", "lukasz dvorak"},
      {"Œuvre", "oeuvre"},
      {"Þór", "thor"},
      {"a×b÷c", "a×b÷c"},
      {"Ωmega 李", "Ωmega 李"},
      {"bad\xff byte", "bad\xff byte"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(db::fold_text(c.in), c.out) << c.in;
  EXPECT_EQ(db::digits_of("+1 (555) 010-2030"), "15550102030");
}

TEST(Fold, TheFunctionsAreRegisteredOnEveryConnection) {
  auto conn = db::open(":memory:");
  ASSERT_TRUE(conn) << conn.error();
  auto st = db::prepare(*conn, "SELECT sf_fold('Renée'), sf_digits('(555) 12-3'), sf_fold(NULL) IS NULL");
  ASSERT_TRUE(st) << st.error();
  auto row = st->step();
  // The first test rules out an error, the second an empty result.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(st->text(0), "renee");
  EXPECT_EQ(st->text(1), "555123");
  EXPECT_EQ(st->int64(2), 1);
}

}  // namespace
