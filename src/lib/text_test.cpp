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
  EXPECT_EQ(to_valid_utf8("a\xc3"), "a\xef\xbf\xbd");
}
