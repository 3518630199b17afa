/*
 * Drives the member and household commands by name through a Ledger, passing JSON text and
 * comparing the reply, the error text or the rows left in the database. Each test builds its own
 * Ledger, so counts and queries without a WHERE clause see only the members and households that
 * test added. New ids come from the commands, so a test takes them from a reply or a helper and
 * builds the expected text around them. Tests that expect a refusal also query the tables
 * afterwards, to show that nothing was written.
 */
#include "commands/members.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// Compared as a whole, so rewording the write check's message means changing this text too.
const char* kUnlock = "Unlock with your admin PIN to make changes.";

// Builds an expected member object: `id` is quoted here, while `rest` is pasted in as it stands
// and must hold the remaining pairs in field order without the closing brace. Replies are compared
// as text, so key order and spacing count.
std::string member_json(const std::string& id, const std::string& rest) {
  return "{\"id\":" + q(id) + "," + rest + "}";
}

}  // namespace

TEST(Members, CreateWithNamesOnly) {
  Ledger l;
  std::string reply = l.ok("create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  std::string id = unquote(field(reply, "id"));
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_EQ(reply, member_json(id, R"("household_id":null,"first_name":"Ada","last_name":"Lovelace",)"
                                   R"("email":null,"phone":null,"active":true,"giving_total_cents":0)"));
  // Missing and null optionals are the same call.
  std::string with_nulls =
      l.ok("create_member",
           R"({"firstName":"Ada","lastName":"Lovelace","householdId":null,"email":null,"phone":null})");
  std::string id2 = unquote(field(with_nulls, "id"));
  EXPECT_NE(id, id2);
  // Only the id stands before the first comma, so from there on both replies must match byte for
  // byte.
  EXPECT_EQ(with_nulls, "{\"id\":" + q(id2) + reply.substr(reply.find(',')));
  // Both members must hold SQL NULL, not empty text, for the optionals, and the two timestamps of
  // a new row must be equal.
  EXPECT_EQ(
      l.text("SELECT COUNT(*) FROM members WHERE household_id IS NULL AND email IS NULL AND phone IS NULL "
             "AND active = 1 AND created_at = updated_at"),
      "2");
  EXPECT_EQ(elements(l.ok("list_members")).size(), 2u);
}

TEST(Members, NamesAreTrimmedOtherTextIsKeptAsReceived) {
  Ledger l;
  std::string hh = add_household(l, "Lovelace family");
  // U+00A0 and U+3000 around the names; e-mail and phone keep their spaces.
  std::string reply = l.ok("create_member",
                           "{\"firstName\":\"\\u00a0 Ada\\t\",\"lastName\":\" Lovelace\\u3000\","
                           "\"householdId\":" +
                               q(hh) + ",\"email\":\" ada@example.org \",\"phone\":\" +44 1 \"}");
  std::string id = unquote(field(reply, "id"));
  EXPECT_EQ(reply,
            member_json(id, "\"household_id\":" + q(hh) +
                                R"(,"first_name":"Ada","last_name":"Lovelace","email":" ada@example.org ",)"
                                R"("phone":" +44 1 ","active":true,"giving_total_cents":0)"));
  // The stored row is read as well, because the reply alone would not prove what was written.
  EXPECT_EQ(l.text("SELECT first_name || '|' || last_name || '|' || email FROM members"),
            "Ada|Lovelace| ada@example.org ");
}

TEST(Members, MarkupAndControlCharactersAreStoredAndReturnedUnchanged) {
  Ledger l;
  std::string reply =
      l.ok("create_member",
           R"({"firstName":"<b>Ann</b>\u0001","lastName":"O'Brien \"Jr\" \\ é","email":"<x@y>"})");
  // The markup comes back literally, the control character as an escape, since JSON does not allow
  // it raw inside a string.
  EXPECT_EQ(field(reply, "first_name"), R"("<b>Ann</b>\u0001")");
  EXPECT_EQ(field(reply, "last_name"), R"("O'Brien \"Jr\" \\ é")");
  // The column holds the single byte 0x01, not the six characters of the escape.
  EXPECT_EQ(l.text("SELECT first_name FROM members"), std::string("<b>Ann</b>\x01"));
  EXPECT_EQ(l.text("SELECT last_name FROM members"), "O'Brien \"Jr\" \\ é");
  // The list can equal the creation reply only because this member has no gifts: both show a total
  // of 0.
  EXPECT_EQ(elements(l.ok("list_members"))[0], reply);
}

TEST(Members, EmptyOrBlankFirstNameIsAccepted) {
  Ledger l;
  std::string reply = l.ok("create_member", R"({"firstName":"   ","lastName":"Solo"})");
  // Three spaces trim to nothing, and the name is stored as empty text.
  EXPECT_EQ(field(reply, "first_name"), "\"\"");
  EXPECT_EQ(l.text("SELECT first_name FROM members"), "");
}

TEST(Members, UnknownHouseholdIsRefusedByTheForeignKey) {
  Ledger l;
  EXPECT_EQ(l.err("create_member", R"({"firstName":"A","lastName":"B","householdId":"no-such-household"})"),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(l.count("members"), 0);
  std::string id = add_member(l, "A", "B");
  EXPECT_EQ(
      l.err("update_member",
            "{\"id\":" + q(id) + R"(,"firstName":"X","lastName":"Y","householdId":"nope","active":true})"),
      "FOREIGN KEY constraint failed");
  // The refused edit must leave the old names too. IFNULL is needed because joining a NULL
  // household with || would make the whole result NULL.
  EXPECT_EQ(l.text("SELECT first_name || last_name || IFNULL(household_id, '-') FROM members"), "AB-");
}

TEST(Members, UpdateReplacesEveryFieldAndKeepsCreatedAt) {
  Ledger l;
  std::string hh = add_household(l, "Home");
  std::string id =
      unquote(field(l.ok("create_member", "{\"firstName\":\"A\",\"lastName\":\"B\",\"householdId\":" + q(hh) +
                                              ",\"email\":\"a@b\",\"phone\":\"1\"}"),
                    "id"));
  std::string created = l.text("SELECT created_at FROM members");
  // Plants a value that no timestamp equals, so the check below sees the edit write the column
  // even if creation and edit fall on the same clock reading.
  ASSERT_TRUE(db::exec(l.s().db.value, "UPDATE members SET updated_at = 'old'"));
  EXPECT_EQ(l.ok("update_member",
                 "{\"id\":" + q(id) + R"(,"firstName":" Grace ","lastName":" Hopper ","active":false})"),
            "null");
  // Leaving out household, e-mail and phone clears them; inactive members stay listed.
  EXPECT_EQ(l.ok("list_members"), "[" +
                                      member_json(id, R"("household_id":null,"first_name":"Grace",)"
                                                      R"("last_name":"Hopper","email":null,"phone":null,)"
                                                      R"("active":false,"giving_total_cents":0)") +
                                      "]");
  EXPECT_EQ(l.text("SELECT created_at FROM members"), created);
  EXPECT_NE(l.text("SELECT updated_at FROM members"), "old");
  // The second edit goes the other way: it fills the cleared fields and makes the member active
  // again.
  EXPECT_EQ(l.ok("update_member", "{\"id\":" + q(id) +
                                      ",\"firstName\":\"G\",\"lastName\":\"H\",\"householdId\":" + q(hh) +
                                      ",\"email\":\"g@h\",\"phone\":\"2\",\"active\":true}"),
            "null");
  EXPECT_EQ(l.text("SELECT household_id = '" + hh +
                   "' AND email = 'g@h' AND phone = '2' AND active = 1 FROM members"),
            "1");
}

TEST(Members, UpdateOfAnUnknownIdSaysSoAndChangesNothing) {
  Ledger l;
  add_member(l, "A", "B");
  // Joins ids, names and update times of the whole table into one string, so a row touched without
  // a name change would show as well.
  std::string before =
      l.text("SELECT group_concat(id || first_name || last_name || updated_at) FROM members");
  EXPECT_EQ(l.err("update_member", R"({"id":"no-such-member","firstName":"X","lastName":"Y","active":true})"),
            "Member not found.");
  EXPECT_EQ(l.text("SELECT group_concat(id || first_name || last_name || updated_at) FROM members"), before);
  EXPECT_EQ(l.count("members"), 1);
}

TEST(Members, GivingTotalCountsPostedGiftsOnly) {
  Ledger l;
  std::string a = add_member(l, "A", "Giver");
  std::string b = add_member(l, "B", "Other");
  // The expected total is 5000 + 700 = 5700: the voided 2000 is left out, and the 2019 gift counts
  // because the total is not limited to a year.
  add_gift(l, a, "fund_tithe", 5000, "2025-01-05");
  add_gift(l, a, "fund_missions", 700, "2019-06-01");
  void_gift(l, add_gift(l, a, "fund_offering", 2000, "2025-01-06"));
  add_gift(l, b, "fund_tithe", 1, "2025-01-05");
  auto list = elements(l.ok("list_members"));
  ASSERT_EQ(list.size(), 2u);
  // "Giver" sorts before "Other", so the first element is member a. The single cent of b shows
  // that totals are kept apart by member.
  EXPECT_EQ(field(list[0], "giving_total_cents"), "5700");
  EXPECT_EQ(field(list[1], "giving_total_cents"), "1");
}

TEST(Members, ListOrdersByLastThenFirstNameInByteOrder) {
  Ledger l;
  const char* names[][2] = {{"Zoe", "de Vries"}, {"Bob", "Zed"},    {"anna", "Adams"}, {"Anna", "Adams"},
                            {"Émile", "Adams"},  {"Carl", "Älter"}, {"Bea", "Adams"}};
  for (auto& n : names) add_member(l, n[0], n[1]);
  std::string order;
  for (const std::string& m : elements(l.ok("list_members")))
    order += unquote(field(m, "first_name")) + " " + unquote(field(m, "last_name")) + "; ";
  // Upper-case ASCII sorts before lower-case, and the UTF-8 lead byte of É and Ä (0xC3) after
  // both. So "Zed" precedes "de Vries" and "Älter" comes last; among the Adams entries "anna"
  // follows "Bea", and "Émile" follows "anna".
  EXPECT_EQ(order, "Anna Adams; Bea Adams; anna Adams; Émile Adams; Bob Zed; Zoe de Vries; Carl Älter; ");
}

TEST(Households, CreateTrimsAndListOrdersByName) {
  Ledger l;
  std::string reply = l.ok("create_household", R"({"name":"  Smith family \n"})");
  std::string id = unquote(field(reply, "id"));
  EXPECT_TRUE(is_uuid_v4(id));
  EXPECT_EQ(reply, "{\"id\":" + q(id) + ",\"name\":\"Smith family\"}");
  std::string blank = unquote(field(l.ok("create_household", R"({"name":"   "})"), "id"));
  std::string lower = add_household(l, "adams");
  std::string upper = add_household(l, "Zeta");
  // The blank name is accepted and sorts first; then S (0x53), Z (0x5A) and a (0x61) set the
  // order, whatever the order of creation.
  EXPECT_EQ(l.ok("list_households"), "[{\"id\":" + q(blank) + ",\"name\":\"\"},{\"id\":" + q(id) +
                                         ",\"name\":\"Smith family\"},{\"id\":" + q(upper) +
                                         ",\"name\":\"Zeta\"},{\"id\":" + q(lower) + ",\"name\":\"adams\"}]");
  EXPECT_EQ(l.text("SELECT created_at = updated_at FROM households LIMIT 1"), "1");
}

TEST(Members, LockedSessionAllowsListsAndRefusesChanges) {
  Ledger l;
  std::string id = add_member(l, "A", "B");
  std::string hh = add_household(l, "H");
  // A default SessionState replaces the unlocked one. The member and household above must be added
  // first, since changes are refused from here on.
  l.s().session.value = SessionState{};
  EXPECT_EQ(elements(l.ok("list_members")).size(), 1u);
  EXPECT_EQ(elements(l.ok("list_households")).size(), 1u);
  struct Case {
    const char* cmd;
    std::string args;
  };
  const Case cases[] = {
      {"create_member", R"({"firstName":"C","lastName":"D"})"},
      {"update_member", "{\"id\":" + q(id) + R"(,"firstName":"C","lastName":"D","active":false})"},
      // The write check comes before anything else, even the missing-member answer.
      {"update_member", R"({"id":"nobody","firstName":"C","lastName":"D","active":false})"},
      {"create_household", R"({"name":"New"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(l.err(c.cmd, c.args), kUnlock) << c.cmd;
  // Read after all the cases, so a write by one of them would show in the counts or in the name.
  EXPECT_EQ(l.count("members"), 1);
  EXPECT_EQ(l.count("households"), 1);
  EXPECT_EQ(l.text("SELECT first_name FROM members"), "A");
  (void)hh;
}
