/*
 * Checks trimming, UTF-8 repair and case folding on literal samples, some spelled as raw bytes so
 * that invisible or invalid input stays readable. The tables print the failing input, since one
 * loop covers many cases.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Grace  Church \t\n", "Grace  Church"},
      {"\xc2\xa0\xe3\x80\x80Zoë\xe2\x80\xa8", "Zoë"},  // NBSP, ideographic space, line separator
      {"   ", ""},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
      {"é", "é"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(to_valid_utf8("ok/é"), "ok/é");
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xef\xbf\xbdz");
  // A lead byte cut off by the end of the text gives one replacement.
  EXPECT_EQ(to_valid_utf8("a\xc3"), "a\xef\xbf\xbd");
}

TEST(Text, FoldsLetterCaseInEveryScript) {
  struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Café", "CAFÉ", true},       {"Tithes", "tITHES", true}, {"Ωμέγα", "ΩΜΈΓΑ", true},
      {"Миссия", "МИССИЯ", true},   {"ſeed", "SEED", true},  // long s
      {"σοφιας", "ΣΟΦΙΑΣ", true},                            // final sigma
      {"Straße", "STRASSE", false},                          // no full case folding: ß is not "ss"
      {"Cafe", "Café", false},                               // accents count
      {"Fund", "Fund ", false},
  };
  // Compares the two folds with each other, so a pair can be expected to differ as well as to
  // match.
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(fold_case("ÅNGSTRÖM"), "ångström");
  // The invalid byte passes through unchanged, unlike in to_valid_utf8.
  EXPECT_EQ(fold_case("bad \xff byte"), "bad \xff byte");
}
