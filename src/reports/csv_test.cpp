// The CSV writer against an independent RFC 4180 reader: every hostile cell
// must come back as one field holding exactly what a spreadsheet shows.
#include "reports/csv.h"

#include <gtest/gtest.h>

#include <climits>

#include "reports/csv_test_reader.h"

namespace {

using csvtest::parse_csv;
using csvtest::Parsed;

TEST(Csv, AmountsArePlainDecimals) {
  struct Case {
    int64_t cents;
    const char* text;
  } cases[] = {{0, "0.00"},
               {5, "0.05"},
               {-5, "-0.05"},
               {100, "1.00"},
               {123450, "1234.50"},
               {-123450, "-1234.50"},
               {99, "0.99"},
               {-100, "-1.00"},
               {INT64_MAX, "92233720368547758.07"},
               {INT64_MIN, "-92233720368547758.08"}};
  for (const Case& c : cases) EXPECT_EQ(reports::csv::amount(c.cents), c.text) << c.cents;
}

TEST(Csv, HostileCellsReadBackAsTextAndNeverAsFormulas) {
  struct Case {
    std::string cell;
    std::string shown;  // what the reader must get back
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"Smith, John", "Smith, John"},
      {"say \"hi\"", "say \"hi\""},
      {"line1\nline2", "line1\nline2"},
      {"line1\r\nline2", "line1\r\nline2"},
      {"=1+2", "'=1+2"},
      {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\r=x", "'\r=x"},
      {"=", "'="},
      {"a=b", "a=b"},
      {"Zoë Müller — 教会", "Zoë Müller — 教会"},
      {"'quoted'", "'quoted'"},
      {" =x", " =x"},
  };
  reports::csv::Writer w;
  w.row({"cell", "amount"});
  for (const Case& c : cases) {
    w.text(c.cell);
    w.money(-1250);
    w.end_row();
  }
  Parsed p = parse_csv(w.out);
  ASSERT_TRUE(p.ok) << w.out;
  ASSERT_EQ(p.rows.size(), std::size(cases) + 1);
  EXPECT_EQ(p.rows[0], (std::vector<std::string>{"cell", "amount"}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(p.rows[i + 1].size(), 2u) << cases[i].cell;
    EXPECT_EQ(p.rows[i + 1][0], cases[i].shown) << cases[i].cell;
    // The amount is a number the program wrote: negative, not prefixed, not quoted.
    EXPECT_EQ(p.rows[i + 1][1], "-12.50");
  }
  // A formula cell is always quoted, so the prefix sits inside the quotes.
  EXPECT_EQ(reports::csv::text_field("=1+2"), "\"'=1+2\"");
  EXPECT_EQ(reports::csv::text_field("plain"), "plain");
  EXPECT_EQ(reports::csv::amount_field(-5), "-0.05");
}

TEST(Csv, RowsEndWithCrlf) {
  reports::csv::Writer w;
  w.row({"a", "b"});
  w.text("c");
  w.money(100);
  w.end_row();
  EXPECT_EQ(w.out, "a,b\r\nc,1.00\r\n");
}

}  // namespace
