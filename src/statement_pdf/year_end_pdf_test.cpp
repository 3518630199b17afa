// The year-end statements written as PDF, read back with poppler's pdftotext
// and pdfinfo: one statement per donor (or household) in name order, what
// each page says, a statement spilling onto a second page, and the file
// appearing only when complete.
#include "statement_pdf/year_end_pdf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/ledger_test_util.h"
#include "statement_pdf/pdf_test_reader.h"
#include "statement_pdf/statement_pages.h"

using namespace ledgertest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAck = "No goods or services were provided in exchange for these contributions.";

// Lines of a page's text that begin with a gift date: the rows of the gift table.
int gift_rows(const std::string& text) {
  // Two or more blanks must follow the date, as between table columns. The "Period: 2024-01-01 to
  // 2024-12-31" line does not count, since it starts with a word.
  static const std::regex row(R"(^\s*\d{4}-\d\d-\d\d\s{2,})");
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, row)) ++n;
  return n;
}

std::string file_text(const fs::path& p) {
  std::stringstream s;
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // which differs from the "old" the callers expect.
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

std::string pdf_args(const fs::path& file, int year, bool by_household) {
  return "{\"file\":" + q(file.string()) + ",\"year\":" + std::to_string(year) +
         ",\"byHousehold\":" + (by_household ? "true" : "false") + "}";
}

// One gift that belongs on a 2024 statement. The list of these is the expected side of the tests:
// total() and rows() work from it, not from the database.
struct Gift {
  std::string member;
  const char* fund;
  int64_t cents;
  std::string date;
};

// Eve Abel alone, Ann and Bob Lee in the Lee household, Cy Ray in the Ray
// household with enough gifts to fill more than a page.
struct Books : Ledger {
  // These initializers run in order after the Ledger base is built and before the constructor
  // body, so the ids are ready when the body puts them into SQL and gifts.
  std::string lees = add_household(*this, "Lee household");
  std::string rays = add_household(*this, "Ray household");
  std::string eve = add_member(*this, "Eve", "Abel");
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Lee");
  std::string cy = add_member(*this, "Cy", "Ray");
  std::vector<Gift> gifts;
  std::string voided;

  Books() {
    sql("INSERT INTO church_profile (id, name, admin_pin_hash, created_at) "
        "VALUES (1, 'Grace Chapel', 'x', '2024-01-01T00:00:00Z')");
    // Eve is given no household, so the run by household still has a statement for her under her
    // own name.
    sql("UPDATE members SET household_id = '" + lees + "' WHERE id IN ('" + ann + "', '" + bob + "')");
    sql("UPDATE members SET household_id = '" + rays + "' WHERE id = '" + cy + "'");
    // In the raw string \n stays a backslash and an n, which JSON reads as a line break. The
    // address therefore prints as two lines, and the tests look for each part separately.
    ok("set_statement_settings", R"({"address":"1 Church Street\nSpringfield","acknowledgment":")" +
                                     std::string(kAck) + R"(","closing":"Pat Doe, Treasurer"})");
    // Eve's second gift and Ann's only one fall on the last and the first day of 2024, so both
    // ends of the year must be included.
    gifts = {{eve, "fund_tithe", 12345, "2024-02-01"},
             {eve, "fund_missions", 500, "2024-12-31"},
             {ann, "fund_tithe", 2000, "2024-01-01"},
             {bob, "fund_missions", 75, "2024-06-15"}};
    // Taking the day modulo 28 keeps it valid in every month: i = 70 gives 2024-11-15. The pair of
    // remainders repeats only after 84 steps, so the 70 dates all differ. Every third gift goes to
    // the offering fund, and the amounts run from $10.01 to $10.70.
    for (int i = 1; i <= 70; ++i) {
      char date[11];
      std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
      gifts.push_back({cy, i % 3 ? "fund_tithe" : "fund_offering", 1000 + i, date});
    }
    for (const Gift& g : gifts) add_gift(*this, g.member, g.fund, g.cents, g.date);
    // Kept out of `gifts`, as are the two below, so the expected totals and row counts leave it
    // out. Its amount occurs nowhere else, which lets a search for $77.77 show whether it was
    // printed.
    voided = add_gift(*this, ann, "fund_tithe", 7777, "2024-03-03");
    void_gift(*this, voided);
    // One day before the year begins; the next gift is one day after it ends.
    add_gift(*this, eve, "fund_tithe", 999, "2023-12-31");  // another year
    add_gift(*this, ann, "fund_tithe", 888, "2025-01-01");
  }
  // Takes a list so that it serves a donor and a household alike: Ann and Bob together give 2000 +
  // 75 = 2075 cents.
  int64_t total(const std::vector<std::string>& members) const {
    int64_t sum = 0;
    for (const Gift& g : gifts)
      if (std::find(members.begin(), members.end(), g.member) != members.end()) sum += g.cents;
    return sum;
  }
  int rows(const std::string& member) const {
    return static_cast<int>(
        std::count_if(gifts.begin(), gifts.end(), [&](const Gift& g) { return g.member == member; }));
  }
};

}  // namespace

TEST(YearEndPdf, OnePagePerDonorInNameOrderPostedGiftsOnly) {
  Books b;
  fs::path pdf = b.dir.path / "statements 2024.pdf";
  std::string reply = b.ok("save_year_end_pdf", pdf_args(pdf, 2024, false));
  EXPECT_EQ(field(reply, "file_name"), "\"statements 2024.pdf\"");
  EXPECT_EQ(field(reply, "statements"), "4");
  ASSERT_EQ(pdftest::pages(pdf), 5);  // Cy Ray's statement takes two pages
  EXPECT_EQ(field(reply, "pages"), "5");
  // The reported size must be that of the finished file on disk.
  EXPECT_EQ(field(reply, "bytes"), std::to_string(fs::file_size(pdf)));

  struct Expect {
    int page;
    std::string donor;
    std::vector<std::string> members;
    int statement;
    const char* of_pages;
  };
  // Page and statement numbers agree here because only the last donor needs a second page; page 5
  // is looked at separately below.
  const Expect expect[] = {{1, "Eve Abel", {b.eve}, 1, "page 1 of 1"},
                           {2, "Ann Lee", {b.ann}, 2, "page 1 of 1"},
                           {3, "Bob Lee", {b.bob}, 3, "page 1 of 1"},
                           {4, "Cy Ray", {b.cy}, 4, "page 1 of 2"}};
  std::string everything;
  for (const Expect& e : expect) {
    std::string text = pdftest::text(pdf, e.page);
    everything += text;
    SCOPED_TRACE(e.donor + ":\n" + text);
    EXPECT_NE(text.find("Grace Chapel"), std::string::npos);
    EXPECT_NE(text.find("1 Church Street"), std::string::npos);
    EXPECT_NE(text.find("Springfield"), std::string::npos);
    EXPECT_NE(text.find("Contribution statement 2024"), std::string::npos);
    EXPECT_NE(text.find("Donor: " + e.donor), std::string::npos);
    EXPECT_NE(text.find("Period: 2024-01-01 to 2024-12-31"), std::string::npos);
    EXPECT_NE(text.find("Statement " + std::to_string(e.statement) + " of 4, " + e.of_pages),
              std::string::npos);
    // Page 4 is the first half of Cy Ray's statement. Its total and acknowledgment come on page 5,
    // so these checks stop before it.
    if (e.page < 4) {
      EXPECT_NE(text.find("Total for 2024: " + statement_pdf::money_text(b.total(e.members))),
                std::string::npos);
      EXPECT_NE(text.find(kAck), std::string::npos);
      EXPECT_NE(text.find("Pat Doe, Treasurer"), std::string::npos);
      EXPECT_EQ(gift_rows(text), b.rows(e.members[0]));
    }
  }
  // Eve's two funds, each with its total, in the funds' order.
  std::string eve = pdftest::text(pdf, 1);
  std::smatch m;
  // [\s\S]* is used because a dot does not match a line break in this regex grammar. The pattern
  // also fixes the order, Tithes before Missions.
  ASSERT_TRUE(std::regex_search(
      eve, m, std::regex(R"(Totals per fund[\s\S]*Tithes\s+\$123\.45[\s\S]*Missions\s+\$5\.00)")))
      << eve;

  // The long statement goes on under its continued heading, the table header
  // again, and ends with its total and acknowledgment.
  std::string first = pdftest::text(pdf, 4), second = pdftest::text(pdf, 5);
  // With the fifth page added, the search for absent amounts below covers the whole document.
  everything += second;
  SCOPED_TRACE(first + "\n----\n" + second);
  EXPECT_NE(second.find("Grace Chapel \xE2\x80\x94 Cy Ray (continued)"), std::string::npos);
  EXPECT_NE(second.find("Statement 4 of 4, page 2 of 2"), std::string::npos);
  EXPECT_NE(second.find("Date"), std::string::npos);
  EXPECT_EQ(first.find("Total for 2024"), std::string::npos);
  EXPECT_NE(second.find("Total for 2024: " + statement_pdf::money_text(b.total({b.cy}))), std::string::npos);
  EXPECT_NE(second.find(kAck), std::string::npos);
  // Where the page breaks is left open: the first page must hold more than 20 rows, and the two
  // pages together all 70.
  EXPECT_GT(gift_rows(first), 20);
  EXPECT_EQ(gift_rows(first) + gift_rows(second), b.rows(b.cy));

  // Voided gifts and the other years' gifts are on no statement.
  for (const char* absent : {"$77.77", "$9.99", "$8.88", "VOIDED"})
    EXPECT_EQ(everything.find(absent), std::string::npos) << absent;
  // After a completed run the progress is back to idle with its counts at zero.
  EXPECT_EQ(b.ok("work_progress"), R"({"phase":"idle","unit":"rows","done":0,"total":0,"cancelled":false})");
}

TEST(YearEndPdf, ByHouseholdTheMembersTogether) {
  Books b;
  fs::path pdf = b.dir.path / "households.pdf";
  std::string reply = b.ok("save_year_end_pdf", pdf_args(pdf, 2024, true));
  // Eve alone, the Lees and the Rays make three statements; the Rays' takes two pages, hence four
  // in all.
  EXPECT_EQ(field(reply, "statements"), "3");
  ASSERT_EQ(pdftest::pages(pdf), 4);
  std::string abel = pdftest::text(pdf, 1), lees = pdftest::text(pdf, 2),
              rays = pdftest::text(pdf, 3) + pdftest::text(pdf, 4);
  EXPECT_NE(abel.find("Donor: Eve Abel"), std::string::npos) << abel;
  EXPECT_NE(lees.find("Household: Lee household"), std::string::npos) << lees;
  EXPECT_NE(lees.find("Givers: Ann Lee, Bob Lee"), std::string::npos) << lees;
  EXPECT_NE(lees.find("Total for 2024: " + statement_pdf::money_text(b.total({b.ann, b.bob}))),
            std::string::npos)
      << lees;
  // One row for Ann and one for Bob. Ann's voided gift would make a third.
  EXPECT_EQ(gift_rows(lees), b.rows(b.ann) + b.rows(b.bob));
  // Each gift names its giver.
  EXPECT_TRUE(std::regex_search(lees, std::regex(R"(2024-01-01\s+Ann Lee\s+Tithes\s+\$20\.00)"))) << lees;
  EXPECT_TRUE(std::regex_search(lees, std::regex(R"(2024-06-15\s+Bob Lee\s+Missions\s+\$0\.75)"))) << lees;
  EXPECT_NE(lees.find("Statement 2 of 3, page 1 of 1"), std::string::npos) << lees;
  EXPECT_NE(rays.find("Household: Ray household"), std::string::npos) << rays;
  EXPECT_NE(rays.find("Statement 3 of 3, page 2 of 2"), std::string::npos) << rays;
  EXPECT_EQ(lees.find("$77.77"), std::string::npos) << lees;
}

// Nothing is written for a run that cannot be made, and an existing file
// under the name is left as it was.
TEST(YearEndPdf, RefusalsLeaveNoFile) {
  Books b;
  fs::path kept = b.dir.path / "kept.pdf";
  // The temporary stream is closed at the end of this statement, so "old" is on disk before any
  // run starts.
  std::ofstream(kept) << "old";
  fs::path missing = b.dir.path / "no such folder";
  struct Case {
    std::string args;
    std::string message;
  };
  // 2022 is free of gifts, whereas 2023 holds one of Eve's. 1899 and 2101 lie just outside the
  // accepted years. The last case passes the year check and the count and fails only when the file
  // is opened.
  const Case cases[] = {
      {pdf_args(kept, 2022, false), "No donor has posted gifts in 2022."},
      {pdf_args(kept, 1899, false), "Enter a year from 1900 to 2100."},
      {pdf_args(kept, 2101, true), "Enter a year from 1900 to 2100."},
      {pdf_args(missing / "s.pdf", 2024, false), "File not found: " + missing.string()},
  };
  for (const Case& c : cases) EXPECT_EQ(b.err("save_year_end_pdf", c.args), c.message) << c.args;
  EXPECT_EQ(file_text(kept), "old");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(b.dir.path)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  // A temporary copy left behind would show up as an extra name. The names are sorted because a
  // directory is listed in no fixed order.
  EXPECT_EQ(files, (std::vector<std::string>{"church.sqlite", "kept.pdf"}));
}

// While the statements are written, work_progress counts them; cancel_work
// stops the run, and neither the file nor its temporary copy is left.
TEST(YearEndPdf, CancelLeavesNoFile) {
  Ledger l;
  // The recursive query yields 1 to 3000, one donor each, which makes the run long enough to be
  // seen and cancelled midway.
  l.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO members (id, first_name, last_name, created_at, updated_at) "
      "SELECT 'm' || i, 'Giver', 'Number ' || i, 'c', 'u' FROM n");
  // No columns are named, so the values must follow the table's own column order. Each donor gets
  // a single gift, and so a statement of one page.
  l.sql(
      "INSERT INTO contributions SELECT 'g' || rowid, id, 'fund_tithe', NULL, 100 + rowid, '2024-05-01', "
      "'CASH', "
      "NULL, 'POSTED', NULL, NULL, 'c', 'u' FROM members");
  fs::path pdf = l.dir.path / "statements.pdf";
  std::ofstream(pdf) << "old";

  bridge::Runtime runtime;
  std::promise<bridge::Reply> done;
  auto reply = done.get_future();
  bridge::dispatch(l.s(), runtime, "save_year_end_pdf", pdf_args(pdf, 2024, false),
                   [&](bridge::Reply r) { done.set_value(std::move(r)); });
  // Wait until some statements are written, reading the progress meanwhile.
  std::string seen;
  // Asks for a count of at least 1, so the cancel arrives after writing has begun and not during
  // the reading phase.
  std::regex writing(R"re("phase":"writing","unit":"statements","done":[1-9]\d*,"total":3000)re");
  // The wait of one millisecond is both the pause between polls and the way out if the run ends
  // first. A match is tested before waiting, so `seen` keeps the text that matched.
  while (!std::regex_search(seen, writing) &&
         reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    seen = l.ok("work_progress");
  ASSERT_TRUE(std::regex_search(seen, writing)) << "the run ended before it was seen writing: " << seen;
  EXPECT_EQ(l.ok("cancel_work"), "null");
  bridge::Reply r = reply.get();
  // The reply's value is printed only if the run succeeded after all; when the check holds, *r is
  // not evaluated.
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error(), "Cancelled; nothing was changed.");
  EXPECT_EQ(file_text(pdf), "old");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(l.dir.path)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"church.sqlite", "statements.pdf"}));
  // The cancelled flag stays set after the run has ended, unlike after a completed one.
  EXPECT_EQ(l.ok("work_progress"), R"({"phase":"idle","unit":"rows","done":0,"total":0,"cancelled":true})");

  // Run again to the end: the whole run, one page per donor.
  std::string again = l.ok("save_year_end_pdf", pdf_args(pdf, 2024, false));
  // The flag left by the cancelled run must not stop this one.
  EXPECT_EQ(field(again, "statements"), "3000");
  EXPECT_EQ(pdftest::pages(pdf), 3000);
}

TEST(YearEndPdf, MoneyText) {
  // Cents are padded to two digits and thousands are not separated. For -5 the whole part is 0,
  // which has no sign of its own, yet the minus must appear. INT64_MIN has no positive counterpart
  // in 64 bits, so simply negating it would overflow.
  const std::pair<int64_t, const char*> cases[] = {{0, "$0.00"},
                                                   {5, "$0.05"},
                                                   {123456, "$1234.56"},
                                                   {-5, "$-0.05"},
                                                   {INT64_MAX, "$92233720368547758.07"},
                                                   {INT64_MIN, "$-92233720368547758.08"}};
  for (const auto& [cents, text] : cases) EXPECT_EQ(statement_pdf::money_text(cents), text) << cents;
}
