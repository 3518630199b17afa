/*
 * Runs the fund commands by name with JSON argument text and compares the exact reply or refusal
 * sentence. Each test starts its own ledger, which already holds the three seeded funds Tithes,
 * Offerings and Missions in that order. What a command stored is then read back by SQL, mostly as
 * the fund names joined in sort_order. Tests of refusals dump the ledger before and after, so a
 * refusal that still wrote something shows up as a difference.
 */
#include "commands/fund_admin.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// The name goes through q so that quotes and non-ASCII letters reach the command as one JSON
// string.
std::string name_arg(const std::string& name) { return "{\"name\":" + q(name) + "}"; }
// Takes raw JSON, not a list of ids, so that a test can also pass a string, a map or a mixed list
// where an array is expected.
std::string order_arg(const std::string& ids_json) { return "{\"ids\":" + ids_json + "}"; }

// The inner SELECT sorts first and group_concat joins the rows as they arrive, so a new ledger
// gives "Tithes|Offerings|Missions".
std::string fund_names(Ledger& l) {
  return l.text("SELECT group_concat(name, '|') FROM (SELECT name FROM funds ORDER BY sort_order)");
}

}  // namespace

TEST(FundAdmin, CreateTrimsTheNameAndPutsTheFundLast) {
  Ledger l;
  // The trailing character is U+3000, the ideographic space, which a trim limited to ASCII blanks
  // would leave on the name.
  std::string reply = l.ok("create_fund", name_arg("  Building Campaign\u3000"));
  std::string id = unquote(field(reply, "id"));
  EXPECT_TRUE(is_uuid_v4(id));
  EXPECT_EQ(reply, "{\"id\":" + q(id) + ",\"name\":\"Building Campaign\"}");
  EXPECT_EQ(fund_names(l), "Tithes|Offerings|Missions|Building Campaign");
  // q puts the id in double quotes, which SQLite reads as text when no column has that name. Three
  // funds came before this one, so its place counted from 0 is 3.
  EXPECT_EQ(l.text("SELECT sort_order FROM funds WHERE id = " + q(id)), "3");
  // A gift can be recorded to the new fund and the list offers it.
  std::string ann = add_member(l, "Ann", "Lee");
  add_gift(l, ann, id, 1000, "2025-01-05");
  // The list must give the fund in the very text that create_fund replied with, so both replies
  // share one JSON form.
  EXPECT_EQ(elements(l.ok("list_funds")).back(), reply);
}

TEST(FundAdmin, RenameKeepsIdAndAllowsACaseChangeOfItsOwnName) {
  Ledger l;
  EXPECT_EQ(l.ok("rename_fund", R"({"id":"fund_missions","name":" World Missions "})"), "null");
  EXPECT_EQ(l.text("SELECT name FROM funds WHERE id = 'fund_missions'"), "World Missions");
  // "WORLD missions" folds to the same name the fund already has, so the uniqueness check has to
  // leave out the fund being renamed.
  EXPECT_EQ(l.ok("rename_fund", R"({"id":"fund_missions","name":"WORLD missions"})"), "null");
  EXPECT_EQ(l.text("SELECT name FROM funds WHERE id = 'fund_missions'"), "WORLD missions");
}

// Every refusal leaves the funds exactly as they were.
TEST(FundAdmin, RefusalsChangeNothing) {
  Ledger l;
  std::string ann = add_member(l, "Ann", "Lee");
  // Two gifts and one pledge on Tithes give the plural and the singular in one refusal; Offerings
  // gets a pledge alone, so its refusal counts 0 gifts and shows that a pledge is enough to keep a
  // fund.
  add_gift(l, ann, "fund_tithe", 500, "2025-01-05");
  add_gift(l, ann, "fund_tithe", 700, "2025-01-12");
  add_pledge(l, ann, "fund_tithe", 10000, "2025-01-01");
  add_pledge(l, ann, "fund_offering", 10000, "2025-01-01");
  // Each order case breaks one rule. Two of the three ids leave 1 fund missing, and one id leaves
  // 2. The lists with an unknown or a repeated id still name all three seeded funds, so the extra
  // id is the only fault.
  struct Case {
    const char* cmd;
    std::string args;
    std::string message;
  } cases[] = {
      {"create_fund", name_arg(" \t "), "Fund name is required."},
      {"create_fund", name_arg(""), "Fund name is required."},
      {"create_fund", name_arg(" tithes "), "A fund named \"Tithes\" already exists."},
      {"create_fund", name_arg("OFFERINGS"), "A fund named \"Offerings\" already exists."},

      {"rename_fund", R"({"id":"fund_tithe","name":"missions"})",
       "A fund named \"Missions\" already exists."},
      {"rename_fund", R"({"id":"fund_tithe","name":"  "})", "Fund name is required."},
      {"rename_fund", R"({"id":"nope","name":"New"})", "Fund not found."},
      {"delete_fund", R"({"id":"nope"})", "Fund not found."},
      {"delete_fund", R"({"id":"fund_tithe"})",
       "The fund \"Tithes\" is named by 2 gifts and 1 pledge; it cannot be deleted."},
      {"delete_fund", R"({"id":"fund_offering"})",
       "The fund \"Offerings\" is named by 0 gifts and 1 pledge; it cannot be deleted."},
      {"set_fund_order", order_arg("\"fund_tithe\""),
       "invalid args `ids` for command `set_fund_order`: invalid type: a string, expected a sequence of "
       "strings"},
      {"set_fund_order", order_arg("{}"),
       "invalid args `ids` for command `set_fund_order`: invalid type: a map, expected a sequence of "
       "strings"},
      {"set_fund_order", order_arg("[\"fund_tithe\",3]"),
       "invalid args `ids` for command `set_fund_order`: item 2: invalid type: integer `3`, expected a "
       "string"},
      {"set_fund_order", order_arg(R"(["fund_missions","fund_tithe"])"),
       "The fund order must name every fund (1 fund is missing)."},
      {"set_fund_order", order_arg(R"(["fund_missions"])"),
       "The fund order must name every fund (2 funds are missing)."},
      {"set_fund_order", order_arg(R"(["fund_missions","fund_tithe","fund_x","fund_offering"])"),
       "The fund order names an unknown fund: \"fund_x\"."},
      {"set_fund_order", order_arg(R"(["fund_missions","fund_tithe","fund_missions","fund_offering"])"),
       "The fund order names the fund \"fund_missions\" twice."},
  };
  // Taken after the gifts and pledges are in place; all cases then run on this same ledger, and
  // one comparison at the end covers them together.
  std::string before = l.dump();
  for (const Case& c : cases) EXPECT_EQ(l.err(c.cmd, c.args), c.message) << c.cmd << " " << c.args;
  EXPECT_EQ(l.dump(), before);
}

// Names are one name whatever their letter case, in any script, not in ASCII only.
TEST(FundAdmin, NamesAreUniqueIgnoringCaseInEveryScript) {
  Ledger l;
  // An accented Latin name and a Greek one: folding ASCII letters alone would let "CAFÉ" and
  // "ΜΙΣΣΙΟΝ" in as new names. The refusal quotes the stored spelling, not the one typed.
  l.ok("create_fund", name_arg("Café"));
  l.ok("create_fund", name_arg("Μισσιον"));
  struct Case {
    const char* cmd;
    std::string args;
    std::string message;
  } cases[] = {
      {"create_fund", name_arg("CAFÉ"), "A fund named \"Café\" already exists."},
      {"create_fund", name_arg(" café "), "A fund named \"Café\" already exists."},
      {"create_fund", name_arg("ΜΙΣΣΙΟΝ"), "A fund named \"Μισσιον\" already exists."},
      {"rename_fund", R"({"id":"fund_tithe","name":"CAFÉ"})", "A fund named \"Café\" already exists."},
  };
  std::string before = l.dump();
  for (const Case& c : cases) EXPECT_EQ(l.err(c.cmd, c.args), c.message) << c.args;
  EXPECT_EQ(l.dump(), before);
  // Accents still tell names apart.
  l.ok("create_fund", name_arg("Cafe"));
  // Folding changes letter case only, so "Cafe" without the accent is a different name from "Café"
  // and is added at the end.
  EXPECT_EQ(fund_names(l), "Tithes|Offerings|Missions|Café|Μισσιον|Cafe");
}

TEST(FundAdmin, SetOrderIsFollowedByTheFundList) {
  Ledger l;
  // The id of a created fund is generated, so the new order has to be put together at run time
  // from this reply.
  std::string building = unquote(field(l.ok("create_fund", name_arg("Building")), "id"));
  EXPECT_EQ(l.ok("set_fund_order",
                 order_arg("[" + q(building) + R"(,"fund_missions","fund_tithe","fund_offering"])")),
            "null");
  EXPECT_EQ(fund_names(l), "Building|Missions|Tithes|Offerings");
  // The new order is stored as places from 0 without gaps: Building 0, Missions 1, Tithes 2,
  // Offerings 3.
  EXPECT_EQ(
      l.text("SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM funds ORDER BY sort_order)"),
      "0,1,2,3");
  // A fund created afterwards still comes last.
  l.ok("create_fund", name_arg("Youth"));
  // Youth must sort after Offerings, which now holds the highest place, and not after Missions,
  // which was last before the reordering.
  EXPECT_EQ(fund_names(l), "Building|Missions|Tithes|Offerings|Youth");
}

TEST(FundAdmin, DeleteRemovesAnUnusedFundButNeverTheLast) {
  Ledger l;
  std::string camp = unquote(field(l.ok("create_fund", name_arg("Camp")), "id"));
  EXPECT_EQ(l.ok("delete_fund", "{\"id\":" + q(camp) + "}"), "null");
  EXPECT_EQ(fund_names(l), "Tithes|Offerings|Missions");
  // Seeded funds can be deleted like created ones as long as nothing names them.
  EXPECT_EQ(l.ok("delete_fund", R"({"id":"fund_offering"})"), "null");
  EXPECT_EQ(l.ok("delete_fund", R"({"id":"fund_missions"})"), "null");
  // No gift or pledge names Tithes here, so this refusal comes from the last-fund rule alone.
  EXPECT_EQ(l.err("delete_fund", R"({"id":"fund_tithe"})"), "The last fund cannot be deleted.");
  EXPECT_EQ(fund_names(l), "Tithes");
}

// A voided gift still names its fund.
TEST(FundAdmin, VoidedGiftsCountAsNamingTheFund) {
  Ledger l;
  std::string ann = add_member(l, "Ann", "Lee");
  // Voiding changes the gift's status but keeps its row and its fund id, so deleting the fund
  // would leave that row naming nothing. It is counted as 1 gift.
  void_gift(l, add_gift(l, ann, "fund_missions", 500, "2025-01-05"));
  EXPECT_EQ(l.err("delete_fund", R"({"id":"fund_missions"})"),
            "The fund \"Missions\" is named by 1 gift and 0 pledges; it cannot be deleted.");
}

TEST(FundAdmin, LockedSessionIsAskedFirst) {
  // The argument false starts the ledger with a locked session. The blank name would be refused
  // too, so the reply shows which of the two checks runs first.
  Ledger l(false);
  EXPECT_EQ(l.err("create_fund", name_arg("  ")), "Unlock with your admin PIN to make changes.");
  EXPECT_EQ(l.count("funds"), 3);
}
