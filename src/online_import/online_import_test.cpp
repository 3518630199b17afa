/*
 * Runs the import of the online edition's JSON export against a real ledger. Most tests go through
 * the command bridge, one calls the module's functions directly and one runs the built RPC
 * program. The usual path is to write an export as JSON text, preview or import it at a fixed
 * clock, then compare the reply text and query the tables for what was stored. Refused imports are
 * checked by dumping the database before and after, so a rollback that misses a row shows up. A
 * ledger keeps its import log for its whole life, so a test that imports several times into one
 * ledger needs texts that differ, or replace mode.
 */
#include "online_import/online_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/crypto.h"
#include "lib/dates.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "db/ledger_totals.h"
#include "lib/test_util.h"
#include "lib/text.h"

namespace {

using testutil::err;
using testutil::ok;
using testutil::query_int;
using testutil::query_text;

// 2024-03-05T06:07:08.120+00:00
const Instant kNow = Instant{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}} + std::chrono::hours(6) +
                     std::chrono::minutes(7) + std::chrono::seconds(8) + std::chrono::milliseconds(120);
// Must stay the text form of the instant above, with three digits of milliseconds and the offset
// written out. Every timestamp the import writes is compared with it character by character.
const std::string kNowText = "2024-03-05T06:07:08.120+00:00";

// The export travels as a JSON string inside the JSON arguments, so it is escaped once more:
// {"id":"o"} is sent as "{\"id\":\"o\"}". The bridge undoes this layer, and the source hash is
// taken over the text as it was before quoting.
std::string preview_args(std::string_view text) { return "{\"backupJson\":" + json_quote(text) + "}"; }

// `replace` is written as a JSON boolean because the command refuses any other type, the number 1
// included.
std::string import_args(std::string_view text, bool replace) {
  return "{\"backupJson\":" + json_quote(text) + ",\"replace\":" + (replace ? "true" : "false") + "}";
}

// The raw JSON text of one key of a result object.
std::string field(const std::string& json_text, std::string_view key) {
  // Text that does not parse gives "<error>" and an absent key gives "<missing>". Neither looks
  // like a value a test expects, so the comparison fails and shows the cause instead of crashing.
  // Strings come back with their quotes and escapes, which is why expected values are written like
  // "\"first\"".
  auto doc = json::parse(json_text);
  if (!doc) return "<" + doc.error() + ">";
  auto v = json::root(*doc).find(key);
  return v ? std::string(v->raw()) : "<missing>";
}

// Dumps the database behind the given state, for comparing two moments of it.
std::string snapshot(AppState& s) { return testutil::dump(s.db.value); }

// The shared ledger at the fixed clock, with the import commands at hand.
struct Ledger : testutil::Ledger {
  // The import takes its timestamps and its fallback date from this clock. Fixing it makes "today"
  // 2024-03-05, which the tests on missing batch dates rely on.
  Ledger() {
    state->clock = [] { return kNow; };
  }
  // The wrappers take the bare export text and add the argument layer. The plain ones expect the
  // command to succeed and return its reply; those ending in _err expect a failure and return its
  // message.
  std::string preview(std::string_view text) { return ok("preview_online_import", preview_args(text)); }
  std::string preview_err(std::string_view text) { return err("preview_online_import", preview_args(text)); }
  // Merges by default: rows already in the ledger stay, and rows whose id the export brings again
  // are rewritten.
  std::string import(std::string_view text, bool replace = false) {
    return ok("import_online_backup", import_args(text, replace));
  }
  std::string import_err(std::string_view text, bool replace = false) {
    return err("import_online_backup", import_args(text, replace));
  }
  // The import fails with `message` and leaves every table as it was.
  void import_fails_cleanly(std::string_view text, const std::string& message, bool replace = false) {
    // The dump has to be taken before the command runs. Comparing the dumps also covers the import
    // log, so a failed import may not leave an entry that would later mark the same text as a
    // duplicate.
    std::string before = dump();
    EXPECT_EQ(import_err(text, replace), message) << text;
    EXPECT_EQ(dump(), before) << text;
  }
};

// One export with a good row and several odd ones in each list. Its seven gifts carry 2500, 1000,
// 0, -500, 300, 12.5 and "100". Only the integers count towards the expected total: 2500 + 1000 +
// 0 - 500 + 300 = 3300. Only integers of at least 1 are written: 2500 + 1000 + 300 = 3800.
// Changing an amount here changes both figures in several tests.
const char* kExport = R"({
  "id": "org-1",
  "name": "Grace Chapel Online",
  "households": [
    {"id": "h1", "name": "Smith"},
    {"name": "No Id Family"},
    {"id": "h3"}
  ],
  "people": [
    {"id": "p1", "householdId": "h1", "firstName": "Ann", "lastName": "Smith",
     "email": "ann@example.org", "phone": "555-0100", "active": true},
    {"id": "p2", "householdId": 7, "firstName": "Bob", "active": false},
    {"id": "p3", "lastName": "Zed", "active": 0, "email": 5}
  ],
  "funds": [
    {"id": "f-building", "name": "Building"},
    {"id": "fund_offering", "name": "Renamed Offering"},
    {"id": "f-youth"}
  ],
  "givingCategories": [
    {"id": "cat-b", "fundId": "f-building"},
    {"id": "cat-y", "fundId": "fund_missions"},
    {"id": "cat-y", "fundId": "f-youth"},
    {"id": "cat-x"},
    {"fundId": "fund_tithe"}
  ],
  "contributionBatches": [
    {"date": "2023-05-14T09:30:00Z", "contributions": [
      {"id": "c1", "personId": "p1", "fundId": "fund_tithe", "categoryId": "cat-b",
       "amountCents": 2500, "type": "CHECK", "memo": "thanks"},
      {"id": "c2", "personId": "p2", "categoryId": "cat-y", "amountCents": 1000},
      {"id": "c3", "personId": "p3", "categoryId": "cat-unknown", "amountCents": 0},
      {"id": "c4", "personId": "p3", "amountCents": -500}
    ]},
    {"contributions": [
      {"personId": "p1", "categoryId": "cat-b", "amountCents": 300, "type": 5, "memo": null},
      {"id": "c6", "personId": "p2", "amountCents": 12.5},
      {"id": "c7", "personId": "p2", "amountCents": "100"}
    ]}
  ],
  "pledges": [
    {"id": "pl1", "personId": "p1", "categoryId": "cat-b", "fundId": "fund_tithe", "amountCents": 50000,
     "notes": "Roof", "startDate": "2024-01-01T00:00:00Z", "endDate": "2024-12-31T23:59:59Z"},
    {"id": "pl2", "personId": "p2", "amountCents": 100, "notes": ""},
    {"personId": "p3", "amountCents": 0}
  ],
  "events": [],
  "accounts": {"x": 1},
  "stripeCustomerId": null
})";

// Compares the whole reply as text, so the order of its keys, the wording of the notes and their
// order (gifts as the document has them, then pledges) are all fixed here.
TEST(OnlineImport, PreviewReportsTheDocumentAndWritesNothing) {
  Ledger l;
  std::string before = snapshot(l.s());
  std::string got = l.preview(kExport);
  // The counts take in rows that will be skipped: 7 gifts, of which 4 are skipped, and 3 pledges,
  // of which one is. The unsupported keys come in report order, so "accounts" precedes "events"
  // although the document has them the other way round. A refused amount is quoted as written in
  // the export, hence "100" with its quotes, and a row without an id is named by its position.
  EXPECT_EQ(
      got,
      std::string("{\"church_name\":\"Grace Chapel Online\",\"source_org_id\":\"org-1\","
                  "\"source_hash\":\"") +
          sha256_hex(kExport) +
          "\",\"duplicate\":false,\"households\":3,\"people\":3,\"funds\":3,"
          "\"contributions\":7,\"pledges\":3,"
          "\"unsupported_fields\":[\"accounts\",\"events\",\"stripeCustomerId\"],"
          "\"expected_contribution_total_cents\":3300,\"skipped_contributions\":4,"
          "\"skipped_for_date\":0,\"notes\":["
          "\"Gift \\\"c3\\\" (person \\\"p3\\\") is skipped: its amount 0 is not a whole number of cents "
          "above zero.\","
          "\"Gift \\\"c4\\\" (person \\\"p3\\\") is skipped: its amount -500 is not a whole number of "
          "cents above zero.\","
          "\"Batch 2 has no date; its 3 gifts are dated the day of the import.\","
          "\"Gift \\\"c6\\\" (person \\\"p2\\\") is skipped: its amount 12.5 is not a whole number of "
          "cents above zero.\","
          "\"Gift \\\"c7\\\" (person \\\"p2\\\") is skipped: its amount \\\"100\\\" is not a whole "
          "number of cents above zero.\","
          "\"Pledge 3 (person \\\"p3\\\") is skipped: its amount 0 is not a whole number of cents above "
          "zero.\"]}");
  // Previewing must leave no trace, not even a log entry, or the import that follows would be
  // refused as a duplicate.
  EXPECT_EQ(snapshot(l.s()), before);
}

// Previewing is allowed while the session is locked, because it only reads. The import has to
// refuse before it looks at the text at all.
TEST(OnlineImport, PreviewNeedsNoSessionButImportChecksItFirst) {
  Ledger l;
  ok(l.s(), "lock_session");
  l.preview(kExport);
  std::string before = snapshot(l.s());
  // Three of these texts would fail for reasons of their own. That all four give the PIN message
  // proves that the session check comes first.
  for (const char* text : {kExport, "not json", "[]", "{\"id\":\"o\"}"})
    EXPECT_EQ(l.import_err(text), "Unlock with your admin PIN to make changes.") << text;
  EXPECT_EQ(snapshot(l.s()), before);
}

// Follows each list of the export into its table and checks both the values taken over and the
// fallbacks. The other tests vary single rules; this one shows them working together in one
// document.
TEST(OnlineImport, ImportWritesTheRowsAsTheExportHasThem) {
  Ledger l;
  std::string got = l.import(kExport);
  // The totals differ because the gift of -500 counts in the expected 3300 but is not written,
  // which leaves 3800 in the ledger. A false totals_match is a report and not a failure: the
  // import is still committed.
  EXPECT_EQ(got,
            "{\"imported_households\":3,\"imported_people\":3,\"imported_contributions\":3,"
            "\"imported_pledges\":2,\"actual_contribution_total_cents\":3800,"
            "\"expected_contribution_total_cents\":3300,\"totals_match\":false,"
            "\"unsupported_fields\":[\"accounts\",\"events\",\"stripeCustomerId\"],"
            "\"imported_contribution_total_cents\":3800,\"skipped_contributions\":4,\"skipped_for_date\":0}");

  // Households: a made id for the one without, "Household" for a missing name.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT name || '|' || created_at || '|' || updated_at FROM households WHERE id='h1'"),
            "Smith|" + kNowText + "|" + kNowText);
  EXPECT_EQ(query_text(l.s(), "SELECT name FROM households WHERE id='h3'"), "Household");
  std::string made = query_text(l.s(), "SELECT id FROM households WHERE name='No Id Family'");
  // A made id is a version 4 UUID in text form: 36 characters, with the version digit at index 14,
  // just after the second hyphen.
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(made[14], '4');

  // People: strings only, active only false makes inactive.
  auto person = [&](const char* id) {
    // In SQL a NULL joined with || makes the whole result NULL. Columns that may be NULL therefore
    // go through quote(), which gives the word NULL for them and puts quotes round text.
    return query_text(l.s(), std::string("SELECT quote(household_id)||'|'||first_name||'|'||last_name||'|'||"
                                         "quote(email)||'|'||quote(phone)||'|'||active||'|'||created_at "
                                         "FROM members WHERE id='") +
                                 id + "'");
  };
  EXPECT_EQ(person("p1"), "'h1'|Ann|Smith|'ann@example.org'|'555-0100'|1|" + kNowText);
  // The household id 7 is a number, so it counts as missing and the link is NULL. The missing last
  // name becomes empty text, and since a first name is there the person is not renamed to
  // "Unnamed".
  EXPECT_EQ(person("p2"), "NULL|Bob||NULL|NULL|0|" + kNowText);
  // The value 0 for "active" is not the JSON value false, so this person stays active. The email 5
  // is not a string and is stored as NULL.
  EXPECT_EQ(person("p3"), "NULL||Zed|NULL|NULL|1|" + kNowText);

  // Funds: new ones in document position, an existing one untouched.
  EXPECT_EQ(query_text(l.s(), "SELECT name||'|'||sort_order FROM funds WHERE id='f-building'"), "Building|0");
  // The export calls this fund "Renamed Offering", and the ledger's own name has to win. The sort
  // order proves nothing here, because the stored 1 equals the fund's position in the document.
  EXPECT_EQ(query_text(l.s(), "SELECT name||'|'||sort_order FROM funds WHERE id='fund_offering'"),
            "Offerings|1");
  // The position counts the whole list, including the fund that was already present, so the third
  // entry gets 2. Its missing name becomes "Fund".
  EXPECT_EQ(query_text(l.s(), "SELECT name||'|'||sort_order FROM funds WHERE id='f-youth'"), "Fund|2");

  // Contributions: fund choice, batch date, method, memo.
  auto gift = [&](const std::string& where) {
    // Takes a condition instead of an id, because a gift without an id in the export gets a made
    // one and can only be found by its other values.
    return query_text(l.s(),
                      "SELECT member_id||'|'||fund_id||'|'||quote(pledge_id)||'|'||amount_cents||'|'||"
                      "gift_date||'|'||method||'|'||quote(memo)||'|'||status||'|'||created_at||'|'||"
                      "updated_at FROM contributions WHERE " +
                          where);
  };
  // The gift names both a fund and a category that maps to f-building. Its own fundId wins, and
  // the batch date loses its time of day.
  EXPECT_EQ(gift("id='c1'"),
            "p1|fund_tithe|NULL|2500|2023-05-14|CHECK|'thanks'|POSTED|" + kNowText + "|" + kNowText);
  // The category cat-y is listed twice, first for fund_missions and then for f-youth. The later
  // mapping is the one used.
  EXPECT_EQ(gift("id='c2'"),
            "p2|f-youth|NULL|1000|2023-05-14|OTHER|NULL|POSTED|" + kNowText + "|" + kNowText);
  // This batch has no date, so its gift is dated the day of the import. The type 5 is not a string
  // and falls back to OTHER.
  EXPECT_EQ(gift("amount_cents=300"),
            "p1|f-building|NULL|300|2024-03-05|OTHER|NULL|POSTED|" + kNowText + "|" + kNowText);
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contributions WHERE id IN ('c3','c4','c6','c7')"), 0);
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contributions"), 3);
  // The import adds no audit entries for the gifts it writes.
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contribution_audit"), 0);

  // Pledges: fund through the category only, label, dates.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT member_id||'|'||fund_id||'|'||label||'|'||target_cents||'|'||start_date||'|'||"
                       "end_date||'|'||created_at FROM pledges WHERE id='pl1'"),
            "p1|f-building|Roof|50000|2024-01-01|2024-12-31T23:59:59Z|" + kNowText);
  // Empty notes count as no label, so the fallback text is stored, and a missing start date
  // becomes the day of the import. Compare pl1 above: its own fundId is ignored in favour of its
  // category's fund, and its start date is cut to ten characters while its end date is kept whole.
  EXPECT_EQ(
      query_text(
          l.s(),
          "SELECT fund_id||'|'||label||'|'||start_date||'|'||quote(end_date) FROM pledges WHERE id='pl2'"),
      "fund_offering|Imported pledge|2024-03-05|NULL");
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM pledges"), 2);

  // The log entry.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT source_kind||'|'||source_hash||'|'||source_org_id||'|'||imported_at||'|'||"
                       "summary_json FROM backup_import_log"),
            "online-json|" + sha256_hex(kExport) + "|org-1|" + kNowText +
                "|{\"actual_total\":3800,\"expected_total\":3300,\"source_org_id\":\"org-1\","
                "\"unsupported_fields\":[\"accounts\",\"events\",\"stripeCustomerId\"]}");
  // The log entry has an id of its own, apart from the source hash, so a repeated import of the
  // same text can be told from the first.
  EXPECT_EQ(query_text(l.s(), "SELECT id FROM backup_import_log").size(), 36u);
  // The church profile is not touched.
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM church_profile"), 0);
}

// Skipping a gift does not by itself break the totals check. A zero amount adds nothing to the
// expected total, so 0 + 2500 still equals the 2500 written.
TEST(OnlineImport, TotalsMatchWhenOnlyZeroAmountsAreSkipped) {
  Ledger l;
  const char* text = R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[
    {"date":"2023-01-01","contributions":[{"personId":"p","amountCents":0},{"personId":"p","amountCents":2500}]}]})";
  std::string p = l.preview(text);
  EXPECT_EQ(field(p, "contributions"), "2");
  EXPECT_EQ(field(p, "expected_contribution_total_cents"), "2500");
  std::string r = l.import(text);
  EXPECT_EQ(field(r, "imported_contributions"), "1");
  EXPECT_EQ(field(r, "actual_contribution_total_cents"), "2500");
  EXPECT_EQ(field(r, "totals_match"), "true");
}

// Gifts already in the ledger do not count: the import's own total is that
// of the gifts it wrote, beside the skipped ones, while the ledger's total
// (kept as it was) takes in every posted gift.
TEST(OnlineImport, TheImportsOwnTotalIsThatOfTheGiftsItWrote) {
  Ledger l;
  const char* first = R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[
    {"date":"2023-01-01","contributions":[{"personId":"p","amountCents":4000}]}]})";
  l.import(first);
  const char* text = R"({"id":"o2","name":"n","people":[{"id":"p"}],"contributionBatches":[
    {"date":"2023-01-01","contributions":[{"personId":"p","amountCents":2500},{"personId":"p","amountCents":-300},
    {"personId":"p","amountCents":"12"},{"personId":"p","amountCents":700}]}]})";
  std::string r = l.import(text);
  EXPECT_EQ(field(r, "imported_contributions"), "2");
  EXPECT_EQ(field(r, "imported_contribution_total_cents"), "3200");
  EXPECT_EQ(field(r, "skipped_contributions"), "2");
  // The expected total is 2500 - 300 + 700 = 2900, since the string "12" counts for nothing. The
  // import wrote 2500 + 700 = 3200, and the ledger adds the earlier 4000 to reach 7200. The three
  // figures differ on purpose, so that a mix-up between them is caught.
  EXPECT_EQ(field(r, "expected_contribution_total_cents"), "2900");
  EXPECT_EQ(field(r, "actual_contribution_total_cents"), "7200");
}

// The form of the number decides, not its value: 1000.0 and 1e3 are whole amounts but are not
// written as integers, so they count for nothing. The cases at both ends of the 64-bit range check
// that the last value that fits is taken and the next one is not.
TEST(OnlineImport, AmountsOtherThanPositiveIntegersAreSkipped) {
  // Each amount: whether it counts towards the expected total, and whether it is written.
  struct Case {
    // Raw JSON, put into the document unquoted. A string amount therefore brings its own quotes.
    const char* amount;
    // What the amount adds to the expected total. A negative integer counts here although it is
    // never written, so this can differ from zero while `written` is false.
    int64_t expected;
    bool written;
  } cases[] = {
      {"2500", 2500, true},
      {"1", 1, true},
      {"0", 0, false},
      {"-0", 0, false},
      {"-500", -500, false},
      {"12.5", 0, false},
      {"1000.0", 0, false},
      {"1e3", 0, false},
      {"1E+2", 0, false},
      {"\"2500\"", 0, false},
      {"null", 0, false},
      {"true", 0, false},
      {"[100]", 0, false},
      {"{\"v\":100}", 0, false},
      {"9223372036854775807", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, false},
      {"9223372036854775808", 0, false},
      {"-9223372036854775809", 0, false},
      {"123456789012345678901234567890", 0, false},
  };
  // Each case needs a fresh ledger. The gifts share one id, and the actual total covers the whole
  // ledger, so rows left from an earlier case would spoil both the count and the comparison.
  for (const Case& c : cases) {
    Ledger l;
    std::string text = std::string(R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[)"
                                   R"({"contributions":[{"id":"c","personId":"p","amountCents":)") +
                       c.amount + "}]}]}";
    std::string p = l.preview(text);
    EXPECT_EQ(field(p, "expected_contribution_total_cents"), std::to_string(c.expected)) << c.amount;
    std::string r = l.import(text);
    EXPECT_EQ(field(r, "imported_contributions"), c.written ? "1" : "0") << c.amount;
    EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contributions"), c.written ? 1 : 0) << c.amount;
    // When the gift is not written the actual total is 0, so the totals agree only if the amount
    // added nothing either. For -500 they are -500 and 0 and differ; for 12.5 both are 0 and
    // match.
    EXPECT_EQ(field(r, "totals_match"), c.written || c.expected == 0 ? "true" : "false") << c.amount;
  }
}

// Pledges follow the same amount rule as gifts, and only "g" passes it. That pledge also carries
// notes and an end date that are numbers, which fall back to the standard label and to NULL
// without costing the row.
TEST(OnlineImport, PledgeAmountsOtherThanPositiveIntegersAreSkipped) {
  Ledger l;
  const char* text = R"({"id":"o","name":"n","people":[{"id":"p"}],"pledges":[
    {"id":"a","personId":"p","amountCents":0},{"id":"b","personId":"p","amountCents":-1},
    {"id":"c","personId":"p","amountCents":10.0},{"id":"d","personId":"p","amountCents":"5"},
    {"id":"e","personId":"p"},{"id":"f","personId":"p","amountCents":99999999999999999999},
    {"id":"g","personId":"p","amountCents":700,"notes":7,"startDate":"2024-02-02","endDate":5}]})";
  std::string r = l.import(text);
  EXPECT_EQ(field(r, "imported_pledges"), "1");
  EXPECT_EQ(
      query_text(
          l.s(),
          "SELECT id||'|'||label||'|'||target_cents||'|'||start_date||'|'||quote(end_date) FROM pledges"),
      "g|Imported pledge|700|2024-02-02|NULL");
}

TEST(OnlineImport, ExpectedTotalBeyondSixtyFourBitsIsRefused) {
  Ledger l;
  const char* text = R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[{"contributions":[
    {"personId":"p","amountCents":9223372036854775807},{"personId":"p","amountCents":1}]}]})";
  // The largest 64-bit amount plus 1 is one more than can be held. The preview already refuses
  // this, so the user hears of it before the import is tried.
  EXPECT_EQ(l.preview_err(text), "The contributions in this export add up to more than the ledger can hold.");
  l.import_fails_cleanly(text, "The contributions in this export add up to more than the ledger can hold.");
  // Partial sums may leave the range as long as the total comes back into it.
  const char* back = R"({"id":"o","name":"n","contributionBatches":[{"contributions":[
    {"personId":"p","amountCents":9223372036854775807},{"personId":"p","amountCents":9223372036854775807},
    {"personId":"p","amountCents":-9223372036854775807}]}]})";
  // After two gifts the running sum is twice the maximum, and the third brings it back to the
  // maximum. The sum therefore has to be kept in something wider than 64 bits and checked only at
  // the end. The person "p" is in no list here, which the preview does not mind: references are
  // checked only when rows are written.
  EXPECT_EQ(field(l.preview(back), "expected_contribution_total_cents"), "9223372036854775807");
}

TEST(OnlineImport, LedgerTotalBeyondSixtyFourBitsFailsAndRollsBack) {
  Ledger l;
  // The stored gift already fills the 64-bit range. The export adds only 5, so its own total is
  // fine and the overflow appears first when all posted gifts are summed after writing. The
  // failure then has to undo rows already inserted.
  l.sql(
      "INSERT INTO members (id, first_name, last_name, created_at, updated_at) VALUES ('m','A','B','t','t');"
      "INSERT INTO contributions (id, member_id, fund_id, amount_cents, gift_date, created_at, updated_at) "
      "VALUES ('old','m','fund_tithe',9223372036854775807,'2020-01-01','t','t')");
  const char* text = R"({"id":"o","name":"n","contributionBatches":[{"contributions":[
    {"personId":"m","amountCents":5}]}]})";
  l.import_fails_cleanly(text, ledger_totals::kTotalTooLarge);
}

// Covers the ways a text can miss being JSON: nothing at all, cut off, followed by more text,
// trailing commas, comments, a byte order mark, a leading zero, an unknown escape and NaN. All
// give the same message.
TEST(OnlineImport, InvalidJsonInAnyForm) {
  Ledger l;
  for (const char* text :
       {"", " ", "{", "}", "{\"id\":\"o\",\"name\":\"n\"} {}", "{\"id\":\"o\",\"name\":\"n\"}x", "[1,]",
        "{\"id\":\"o\",}", "nul", "'x'", "{\"id\":\"o\",\"name\":\"n\" // c\n}",
        "\xef\xbb\xbf{\"id\":\"o\",\"name\":\"n\"}", "{\"id\":\"o\",\"name\":\"n\",\"a\":01}",
        "{\"id\":\"o\",\"name\":\"\\x\"}", "NaN"}) {
    EXPECT_EQ(l.preview_err(text), "Invalid JSON.") << text;
    l.import_fails_cleanly(text, "Invalid JSON.");
    // With `replace` the tables would be emptied, so a text that cannot be read must fail without
    // costing the ledger anything.
    l.import_fails_cleanly(text, "Invalid JSON.", true);
  }
  // Nesting deeper than the reader's limit (512) is refused, not a crash.
  std::string deep =
      "{\"id\":\"o\",\"name\":\"n\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}";
  // The brackets balance, so this text is well formed and only its depth is refused. The limit
  // keeps a hostile or broken export from using up the stack.
  EXPECT_EQ(l.preview_err(deep), "Invalid JSON.");
}

// The id is checked before the name, so "{}", which has neither, reports the id. A top level that
// is not an object counts as one without keys and gives the same message, and the key "ID" is not
// accepted for "id".
TEST(OnlineImport, OrganisationChecks) {
  Ledger l;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[]", "Missing organization id."},
      {"[{\"id\":\"o\",\"name\":\"n\"}]", "Missing organization id."},
      {"\"text\"", "Missing organization id."},
      {"42", "Missing organization id."},
      {"null", "Missing organization id."},
      {"{}", "Missing organization id."},
      {"{\"name\":\"n\"}", "Missing organization id."},
      {"{\"id\":5,\"name\":\"n\"}", "Missing organization id."},
      {"{\"id\":null,\"name\":\"n\"}", "Missing organization id."},
      {"{\"ID\":\"o\",\"name\":\"n\"}", "Missing organization id."},
      {"{\"id\":\"o\"}", "Missing organization name."},
      {"{\"id\":\"o\",\"name\":[\"n\"]}", "Missing organization name."},
      {"{\"id\":\"o\",\"name\":false}", "Missing organization name."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(l.preview_err(c.text), c.message) << c.text;
    l.import_fails_cleanly(c.text, c.message);
  }
  // Keys are compared unescaped; a repeated key is read by its first occurrence.
  std::string p = l.preview(R"({"\u0069d":"o\u00e9","name":"first","name":"second"})");
  // The escapes in both the key and the value are decoded on reading, and the reply carries the
  // letter as plain UTF-8.
  EXPECT_EQ(field(p, "source_org_id"), "\"o\xc3\xa9\"");
  EXPECT_EQ(field(p, "church_name"), "\"first\"");
}

// A wrong type in place of a list is no error at any level. The batches here hold an object, a
// string, a bare number and no list at all, and each counts as a batch without gifts.
TEST(OnlineImport, ListsOfTheWrongTypeCountAsEmpty) {
  Ledger l;
  const char* text = R"({"id":"o","name":"n","households":{"id":"h"},"people":"p","funds":3,
    "givingCategories":null,"contributionBatches":[{"contributions":{"personId":"x"}},{"contributions":"x"},7,
    {"date":"2020-01-01"}],"pledges":false})";
  std::string p = l.preview(text);
  for (const char* key : {"households", "people", "funds", "contributions", "pledges"})
    EXPECT_EQ(field(p, key), "0") << key;
  std::string r = l.import(text);
  // An export without rows is still imported successfully, with 0 equal to 0 as matching totals,
  // and it leaves a log entry like any other.
  EXPECT_EQ(r,
            "{\"imported_households\":0,\"imported_people\":0,\"imported_contributions\":0,"
            "\"imported_pledges\":0,\"actual_contribution_total_cents\":0,"
            "\"expected_contribution_total_cents\":0,\"totals_match\":true,\"unsupported_fields\":[],"
            "\"imported_contribution_total_cents\":0,\"skipped_contributions\":0,\"skipped_for_date\":0}");
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM backup_import_log"), 1);
}

// Whether such an element is harmless depends on its list. Households and funds have a fallback
// for every key they read, while people, gifts and pledges need an id that nothing can stand in
// for.
TEST(OnlineImport, ElementsThatAreNotObjectsTakeTheFallbacks) {
  Ledger l;
  std::string r = l.import(R"({"id":"o","name":"n","households":[5],"funds":[null,"x"],
    "givingCategories":[1,[],{"id":"c","fundId":"fund_tithe"}],"contributionBatches":["x",
    {"contributions":[{"personId":"p","categoryId":"c","amountCents":5}]}],
    "people":[{"id":"p"}]})");
  EXPECT_EQ(field(r, "imported_households"), "1");
  EXPECT_EQ(query_text(l.s(), "SELECT name FROM households"), "Household");
  // Made ids contain "-4", where the version digit of the UUID follows a hyphen. This picks out
  // the two new funds from those the ledger already has.
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(name||sort_order, ',') FROM funds WHERE id LIKE '%-4%'"),
            "Fund0,Fund1");
  // The person stands after the gifts in this text, yet the gift's reference holds, so the order
  // of the top-level keys does not matter. The category list also keeps its one good entry
  // although 1 and [] stand before it.
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions"), "fund_tithe");

  // An element that is not an object has no id to read, so it gives the same message as an object
  // lacking the key.
  for (auto [text, message] : {
           std::pair{R"({"id":"o","name":"n","people":["p1"]})", "Person missing id."},
           std::pair{R"({"id":"o","name":"n","contributionBatches":[{"contributions":[3]}]})",
                     "Contribution missing personId."},
           std::pair{R"({"id":"o","name":"n","pledges":[[]]})", "Pledge missing personId."},
       })
    l.import_fails_cleanly(text, message);
}

TEST(OnlineImport, MissingIdsFailTheWholeImport) {
  Ledger l;
  // Stored rows give the replacing runs below something to delete. In an empty ledger a missing
  // rollback of those deletes would go unseen.
  l.import(
      R"({"id":"first","name":"n","households":[{"id":"h0"}],"people":[{"id":"p0","householdId":"h0"}]})");
  // Ends inside the "people" list. Each tail either adds another person or closes the list and
  // goes on with other keys, so every case writes a good household and person before it fails.
  const char* head =
      R"({"id":"o","name":"n","households":[{"id":"h"}],"people":[{"id":"p","householdId":"h"})";
  // The bad row usually follows good ones, which makes the failure come in the middle of writing.
  // The error names the kind of record but not its position.
  struct Case {
    std::string tail;
    const char* message;
  } cases[] = {
      {R"(,{"firstName":"No id"}]})", "Person missing id."},
      {R"(,{"id":12}]})", "Person missing id."},
      {R"(,{"id":null}]})", "Person missing id."},
      {R"(],"contributionBatches":[{"contributions":[{"personId":"p","amountCents":5},{"amountCents":5}]}]})",
       "Contribution missing personId."},
      // The person check comes before the amount check.
      {R"(],"contributionBatches":[{"contributions":[{"personId":7,"amountCents":0}]}]})",
       "Contribution missing personId."},
      {R"(],"pledges":[{"personId":"p","amountCents":5},{"amountCents":0}]})", "Pledge missing personId."},
      {R"(],"pledges":[{"personId":["p"],"amountCents":5}]})", "Pledge missing personId."},
  };
  for (const Case& c : cases) {
    l.import_fails_cleanly(head + c.tail, c.message);
    // Even after the replacing deletes have run, nothing of them remains.
    l.import_fails_cleanly(head + c.tail, c.message, true);
  }
}

// The import does not look up references itself with messages of its own; the database's foreign
// keys refuse them and their message is passed on. One bad reference ends the whole import.
TEST(OnlineImport, ReferencesToRecordsThatExistNowhereFailWithTheForeignKeyMessage) {
  Ledger l;
  l.import(R"({"id":"first","name":"n","people":[{"id":"p0"}],
    "contributionBatches":[{"contributions":[{"personId":"p0","amountCents":100}]}]})");
  // Covers a person's household, a gift's person and its fund, given directly or through a
  // category, and the same for pledges. The last case shows that ids are compared exactly, since
  // "H" does not find the household "h".
  const char* cases[] = {
      R"({"id":"o","name":"n","people":[{"id":"p","householdId":"nowhere"}]})",
      R"({"id":"o","name":"n","contributionBatches":[{"contributions":[{"personId":"ghost","amountCents":5}]}]})",
      R"({"id":"o","name":"n","contributionBatches":[{"contributions":[{"personId":"p0","fundId":"nofund","amountCents":5}]}]})",
      R"({"id":"o","name":"n","givingCategories":[{"id":"c","fundId":"nofund"}],
          "contributionBatches":[{"contributions":[{"personId":"p0","categoryId":"c","amountCents":5}]}]})",
      R"({"id":"o","name":"n","pledges":[{"personId":"ghost","amountCents":5}]})",
      R"({"id":"o","name":"n","givingCategories":[{"id":"c","fundId":"nofund"}],
          "pledges":[{"personId":"p0","categoryId":"c","amountCents":5}]})",
      // A person of the document refers to a household that only comes later in no list.
      R"({"id":"o","name":"n","households":[{"id":"h"}],"people":[{"id":"p","householdId":"H"}]})",
  };
  for (const char* text : cases) {
    l.import_fails_cleanly(text, "FOREIGN KEY constraint failed");
    // With replace, the stored person p0 is gone too, so even p0 no longer exists.
    l.import_fails_cleanly(text, "FOREIGN KEY constraint failed", true);
  }
  // Records of the ledger itself may be referred to in a merge.
  std::string r = l.import(R"({"id":"o2","name":"n","contributionBatches":[{"contributions":[
    {"personId":"p0","fundId":"fund_missions","amountCents":5}]}]})");
  // The gift refers to a person and a fund that only the ledger has. The ledger's total becomes
  // 100 + 5 = 105.
  EXPECT_EQ(field(r, "imported_contributions"), "1");
  EXPECT_EQ(field(r, "actual_contribution_total_cents"), "105");
}

// The three texts mean the same but differ in bytes: b has one more space and c writes the
// accented letter as an escape. The log recognises the text and not its meaning, so each has a
// hash of its own and none marks another as a duplicate.
TEST(OnlineImport, SourceHashIsOverTheExactText) {
  Ledger l;
  const std::string a = "{\"id\":\"o\",\"name\":\"Caf\xc3\xa9\"}";
  const std::string b = "{ \"id\":\"o\",\"name\":\"Caf\xc3\xa9\"}";
  const std::string c = "{\"id\":\"o\",\"name\":\"Caf\\u00e9\"}";
  std::string pa = l.preview(a);
  EXPECT_EQ(field(pa, "source_hash"), "\"" + sha256_hex(a) + "\"");
  // A second preview gives the same reply, still not a duplicate, because only an import adds to
  // the log.
  EXPECT_EQ(l.preview(a), pa);
  EXPECT_EQ(field(l.preview(b), "source_hash"), "\"" + sha256_hex(b) + "\"");
  EXPECT_EQ(field(l.preview(c), "source_hash"), "\"" + sha256_hex(c) + "\"");
  EXPECT_NE(sha256_hex(a), sha256_hex(b));
  EXPECT_EQ(field(l.preview(c), "church_name"), "\"Caf\xc3\xa9\"");

  EXPECT_EQ(field(pa, "duplicate"), "false");
  l.import(a);
  EXPECT_EQ(field(l.preview(a), "duplicate"), "true");
  EXPECT_EQ(field(l.preview(b), "duplicate"), "false");
  EXPECT_EQ(field(l.preview(c), "duplicate"), "false");
}

TEST(OnlineImport, DuplicateIsRefusedWithoutReplaceAndReplacedWithIt) {
  Ledger l;
  const char* text = R"({"id":"o","name":"n","households":[{"id":"h1","name":"Doc"}],
    "people":[{"id":"p1","householdId":"h1"}],"funds":[{"id":"f1","name":"F"}],
    "contributionBatches":[{"date":"2023-01-01","contributions":[{"id":"c1","personId":"p1","fundId":"f1","amountCents":700}]}],
    "pledges":[{"id":"pl1","personId":"p1","amountCents":900}]})";
  l.import(text);
  // Rows of the ledger's own, with an audit entry, and a later-changed imported row.
  l.sql(
      "INSERT INTO households (id, name, created_at, updated_at) VALUES ('own-h','Own','t','t');"
      "INSERT INTO members (id, household_id, first_name, last_name, created_at, updated_at) "
      "VALUES ('own-m','own-h','A','B','t','t');"
      "INSERT INTO funds (id, name, sort_order) VALUES ('own-f','Own fund',9);"
      "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, created_at, updated_at) "
      "VALUES ('own-pl','own-m','own-f','L',100,'2020-01-01','t','t');"
      "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, created_at, "
      "updated_at) "
      "VALUES ('own-c','own-m','own-f','own-pl',50,'2020-01-01','t','t');"
      "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, created_at) "
      "VALUES ('a1','own-c','CREATE','admin','{}','t');"
      "UPDATE funds SET name='Changed' WHERE id='f1';"
      "INSERT INTO church_profile (id, name, admin_pin_hash, created_at) VALUES (1,'Church','x','t')");
  // Kept to show later that replacing writes a new log entry for the same hash and does not leave
  // the old one.
  std::string log_before = query_text(l.s(), "SELECT id FROM backup_import_log");

  EXPECT_EQ(field(l.preview(text), "duplicate"), "true");
  // The refusal comes before anything is written, so the rows added by hand and the changed fund
  // name are still there for the replacing run below.
  l.import_fails_cleanly(text, "This Online backup was already imported. Use replace mode to import again.");

  const Instant later = kNow + std::chrono::hours(1);
  // A different time makes the rows of the second import distinguishable from those of the first,
  // which have the same ids and values.
  l.s().clock = [later] { return later; };
  testutil::open_session(l.s());  // an hour on, the idle lock has closed the session
  std::string r = l.import(text, true);
  // Only the document's gift of 700 is left; the ledger's own gift of 50 went with the replaced
  // rows. With it the total would be 750 and would not match.
  EXPECT_EQ(field(r, "actual_contribution_total_cents"), "700");
  EXPECT_EQ(field(r, "totals_match"), "true");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(id) FROM households"), "h1");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(id) FROM members"), "p1");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(id) FROM pledges"), "pl1");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(id) FROM contributions"), "c1");
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contribution_audit"), 0);
  // Funds stay, even the ledger's own and the changed name; the profile stays.
  EXPECT_EQ(query_text(l.s(), "SELECT name FROM funds WHERE id='own-f'"), "Own fund");
  // The export brings f1 with the name "F", but a fund that exists is left alone even in replace
  // mode, so the changed name survives.
  EXPECT_EQ(query_text(l.s(), "SELECT name FROM funds WHERE id='f1'"), "Changed");
  EXPECT_EQ(query_text(l.s(), "SELECT name FROM church_profile"), "Church");
  // One log entry for the hash: a new one.
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM backup_import_log"), 1);
  EXPECT_NE(query_text(l.s(), "SELECT id FROM backup_import_log"), log_before);
  EXPECT_EQ(query_text(l.s(), "SELECT imported_at FROM backup_import_log"), format_iso(later));
  EXPECT_EQ(query_text(l.s(), "SELECT created_at FROM contributions"), format_iso(later));
}

// Replace is not tied to a duplicate: given a text never seen before, it empties the ledger just
// the same. The log keeps the entry of the first import although its rows are gone, hence two
// entries.
TEST(OnlineImport, ReplaceWithoutDuplicateAlsoEmptiesTheLedgerFirst) {
  Ledger l;
  l.import(R"({"id":"o","name":"n","people":[{"id":"old"}]})");
  l.import(R"({"id":"o","name":"n2","people":[{"id":"new"}]})", true);
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(id) FROM members"), "new");
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM backup_import_log"), 2);
}

// A replacing import removes every gift, so the marks of posted batches go
// with them: each batch can be posted again.
TEST(OnlineImport, ReplaceLeavesNoPostedMarkWithoutItsGifts) {
  Ledger l;
  // The three imports differ only in the organisation's name. That makes them different texts, so
  // the second, which merges, is not refused as a duplicate.
  l.import(R"({"id":"o","name":"n","people":[{"id":"p1"}]})");
  const std::string batch =
      R"({"batchId":"b-1","gifts":[{"memberId":"p1","fundId":"fund_tithe","amountCents":500,)"
      R"("giftDate":"2024-08-01","method":"CASH"}]})";
  l.ok("post_contribution_batch", batch);
  l.import(R"({"id":"o","name":"n2","people":[{"id":"p1"}]})");
  EXPECT_EQ(l.count("contribution_batches"), 1);  // a merge keeps the gifts, and the mark
  l.import(R"({"id":"o","name":"n3","people":[{"id":"p1"}]})", true);
  EXPECT_EQ(l.count("contribution_batches"), 0);
  l.ok("post_contribution_batch", batch);
  // One gift and not two: the replacing import removed the first posting, and the batch was then
  // taken again under the same batch id.
  EXPECT_EQ(l.count("contributions"), 1);
}

// A merge import that brings an existing household or pledge again must not
// unlink the members and contributions that refer to it.
TEST(OnlineImport, MergeKeepsLinksToRowsItRewrites) {
  Ledger l;
  // Sets up rows the export will bring again (h1, p1, pl1, c1) and rows of the ledger's own that
  // point at them (m-own, c-own). The gift c1 is voided and has an audit entry, so the test also
  // shows what rewriting does to that state.
  l.sql(
      "INSERT INTO households (id, name, created_at, updated_at) VALUES ('h1','Old name','t','t');"
      "INSERT INTO members (id, household_id, first_name, last_name, created_at, updated_at) "
      "VALUES ('m-own','h1','Own','Member','t','t');"
      "INSERT INTO members (id, household_id, first_name, last_name, created_at, updated_at) "
      "VALUES ('p1','h1','Old','Person','t','t');"
      "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, created_at, updated_at) "
      "VALUES ('pl1','p1','fund_tithe','Old label',100,'2020-01-01','t','t');"
      "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, created_at, "
      "updated_at) "
      "VALUES ('c-own','p1','fund_tithe','pl1',40,'2020-01-01','t','t');"
      "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, status, "
      "voided_at, "
      "void_reason, created_at, updated_at) "
      "VALUES ('c1','p1','fund_tithe','pl1',60,'2020-01-01','VOIDED','v','typo','t','t');"
      "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, created_at) "
      "VALUES ('a1','c1','VOID','admin','{}','t')");
  std::string r = l.import(R"({"id":"o","name":"n","households":[{"id":"h1","name":"New name"}],
    "people":[{"id":"p1","firstName":"New"}],
    "contributionBatches":[{"date":"2023-02-02","contributions":[{"id":"c1","personId":"p1","amountCents":75}]}],
    "pledges":[{"id":"pl1","personId":"p1","amountCents":500,"notes":"New label"}]})");
  // The ledger's own 40 plus the rewritten 75. The gift c1 was voided and outside the total
  // before; after the import it is posted and counts with its new amount.
  EXPECT_EQ(field(r, "actual_contribution_total_cents"), "115");

  // The links of rows that the document does not carry are kept.
  EXPECT_EQ(query_text(l.s(), "SELECT household_id FROM members WHERE id='m-own'"), "h1");
  EXPECT_EQ(query_text(l.s(), "SELECT pledge_id FROM contributions WHERE id='c-own'"), "pl1");
  // The audit entry belongs to c1 and outlives the rewrite of that gift. In a merge the history is
  // kept; only replacing clears it.
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contribution_audit WHERE contribution_id='c1'"), 1);
  // The rewritten rows end exactly as the document has them.
  EXPECT_EQ(query_text(l.s(), "SELECT name||'|'||created_at||'|'||updated_at FROM households WHERE id='h1'"),
            "New name|" + kNowText + "|" + kNowText);
  // Rewriting does not mix old and new values. The export gives no household and no last name for
  // p1, so the stored link and "Person" are overwritten with NULL and empty text.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT quote(household_id)||'|'||first_name||'|'||last_name||'|'||created_at "
                       "FROM members WHERE id='p1'"),
            "NULL|New||" + kNowText);
  // The fund and start date fall back too: the export names no category for the pledge, so
  // fund_tithe gives way to fund_offering.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT label||'|'||target_cents||'|'||fund_id||'|'||start_date||'|'||created_at "
                       "FROM pledges WHERE id='pl1'"),
            "New label|500|fund_offering|2024-03-05|" + kNowText);
  // The pledge link and both void fields are cleared, because the export has no such values. A row
  // that kept voided_at while its status is POSTED would contradict itself.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT quote(pledge_id)||'|'||amount_cents||'|'||fund_id||'|'||gift_date||'|'||"
                       "method||'|'||status||'|'||quote(voided_at)||'|'||quote(void_reason)||'|'||created_at "
                       "FROM contributions WHERE id='c1'"),
            "NULL|75|fund_offering|2023-02-02|OTHER|POSTED|NULL|NULL|" + kNowText);
}

TEST(OnlineImport, AnIdTwiceInOneDocumentEndsAsItsLastOccurrence) {
  Ledger l;
  std::string r = l.import(R"({"id":"o","name":"n","households":[{"id":"h","name":"A"},{"id":"h","name":"B"}],
    "people":[{"id":"p","householdId":"h","firstName":"One"},{"id":"p","firstName":"Two"}],
    "contributionBatches":[{"contributions":[{"id":"c","personId":"p","amountCents":5},
      {"id":"c","personId":"p","amountCents":7,"memo":"second"}]}],
    "pledges":[{"id":"pl","personId":"p","amountCents":5},{"id":"pl","personId":"p","amountCents":9,"notes":"B"}]})");
  // This counts rows written and not rows that remain. Both writes of "c" count although the
  // second overwrote the first, so the ledger's total is 7 and not 5 + 7 = 12.
  EXPECT_EQ(field(r, "imported_contributions"), "2");
  EXPECT_EQ(field(r, "actual_contribution_total_cents"), "7");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(name) FROM households"), "B");
  // The second occurrence names no household, so the link written by the first is gone as well.
  // The last occurrence replaces the whole row instead of filling gaps in it.
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(quote(household_id)||first_name) FROM members"),
            "NULLTwo");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(amount_cents||memo) FROM contributions"), "7second");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(target_cents||label) FROM pledges"), "9B");
}

// An id already stored takes the path that updates a row in place. The references must be enforced
// there as on inserting, and the stored row must keep its old values when the import fails.
TEST(OnlineImport, RewritingAStoredRowChecksItsReferencesToo) {
  Ledger l;
  l.import(R"({"id":"o","name":"n","people":[{"id":"p"}],
    "contributionBatches":[{"contributions":[{"id":"c","personId":"p","amountCents":5}]}],
    "pledges":[{"id":"pl","personId":"p","amountCents":5}]})");
  for (
      const char* text : {
          R"({"id":"o2","name":"n","people":[{"id":"p","householdId":"nowhere"}]})",
          R"({"id":"o2","name":"n","contributionBatches":[{"contributions":[{"id":"c","personId":"ghost","amountCents":5}]}]})",
          R"({"id":"o2","name":"n","contributionBatches":[{"contributions":[{"id":"c","personId":"p","fundId":"nofund","amountCents":5}]}]})",
          R"({"id":"o2","name":"n","pledges":[{"id":"pl","personId":"ghost","amountCents":5}]})",
      })
    l.import_fails_cleanly(text, "FOREIGN KEY constraint failed");
}

// Runs each date through both a gift's batch and a pledge's start, as the two share the cut to ten
// characters but treat the result differently. A string is cut and kept; null, a number or a list
// gives the day of the import.
TEST(OnlineImport, BatchDateIsTheFirstTenCharacters) {
  struct Case {
    const char* json;  // the date as written in the document
    std::string stored;
  } cases[] = {
      {R"("2023-05-14T09:30:00Z")", "2023-05-14"},
      {R"("2023-05-14")", "2023-05-14"},
      {R"("2023")", "2023"},
      {R"("")", ""},
      // Characters, not bytes: two-, three- and four-byte sequences count as one each.
      {"\"2023-05-1\xc3\xa9tail\"", "2023-05-1\xc3\xa9"},
      {"\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x97\xa5\xe4\xbb\x98\xe3\x81\xa7\xe3\x81\x99"
       "\xe3\x80\x82"
       "\xe3\x81\xa8\"",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x97\xa5\xe4\xbb\x98\xe3\x81\xa7\xe3\x81\x99\xe3"
       "\x80\x82"
       "\xe3\x81\xa8"},
      {"\"\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f"
       "\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8fX\"",
       "\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f"
       "\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f\xf0\x9f\x99\x8f"},
      // Escapes are read first: \u00e9 is one character, \ud83d\ude4f (a surrogate pair) another.
      {R"("2023-05-\u00e9\ud83d\ude4fabc")", "2023-05-\xc3\xa9\xf0\x9f\x99\x8f"},
      {R"("\n\t2023-05-14")", "\n\t2023-05-"},
      {"null", "2024-03-05"},
      {"20230514", "2024-03-05"},
      {R"(["2023-05-14"])", "2024-03-05"},
  };
  for (const Case& c : cases) {
    Ledger l;
    std::string text =
        std::string(R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[{"date":)") +
        c.json + R"(,"contributions":[{"personId":"p","amountCents":5}]}],
                       "pledges":[{"personId":"p","amountCents":5,"startDate":)" +
        c.json + "}]}";
    // One import covers both uses of the date. A bad batch date does not stop the import, so the
    // pledge beside it is still written.
    std::string r = l.import(text);
    // A gift is written only when that is a day of the calendar.
    bool day = is_calendar_date(c.stored);
    EXPECT_EQ(
        query_int(l.s(), "SELECT COUNT(*) FROM contributions WHERE gift_date = " + json_quote(c.stored)),
        day ? 1 : 0)
        << c.json;
    EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM contributions"), day ? 1 : 0) << c.json;
    EXPECT_EQ(field(r, "skipped_for_date"), day ? "0" : "1") << c.json;
    // A pledge's start date is not checked against the calendar: even "2023" or empty text is
    // stored as cut. Code that reads start_date cannot count on a date being there.
    EXPECT_EQ(query_text(l.s(), "SELECT start_date FROM pledges"), c.stored) << c.json;
  }
}

// Gifts whose batch date is no day of the calendar ("2025-02-30", free text)
// are not written, and the export's own totals check still counts them;
// people without a name are written with one that says so. The preview says
// each in a sentence, and a long list is cut with a count of the rest.
TEST(OnlineImport, ImpossibleDatesAreSkippedAndNamelessPeopleNamed) {
  Ledger l;
  const char* text = R"({"id":"o","name":"Grace Online","people":[
      {"id":"p1","firstName":"Ann","lastName":"Lee"},{"id":"p2","firstName":"  ","lastName":""},{"id":"p3"}],
    "contributionBatches":[
      {"date":"2025-02-30","contributions":[{"id":"g1","personId":"p1","amountCents":500}]},
      {"date":"sometime","contributions":[{"id":"g2","personId":"p2","amountCents":700},{"personId":"p1","amountCents":0}]},
      {"date":"2024-02-29T10:00:00Z","contributions":[{"id":"g4","personId":"p3","amountCents":900}]}]})";
  std::string p = l.preview(text);
  // Three are skipped: g1 and g2 for their dates and the gift without an id for its amount of 0.
  // That last one also stands in a batch with a bad date, but the amount is judged first, so
  // skipped_for_date is only 2.
  EXPECT_EQ(field(p, "skipped_contributions"), "3");
  EXPECT_EQ(field(p, "skipped_for_date"), "2");
  // 500 + 700 + 0 + 900 = 2100. Gifts lost to a bad date stay in this sum so that the totals check
  // reveals them.
  EXPECT_EQ(field(p, "expected_contribution_total_cents"), "2100");
  std::vector<std::string> notes;
  const std::string notes_text = field(p, "notes");
  auto doc = json::parse(notes_text);
  ASSERT_TRUE(doc);
  // Reads the strings decoded, so the expected sentences below need only C++ escapes and not a
  // second layer for JSON.
  for (json::Value v : json::root(*doc).elements()) notes.push_back(v.string());
  // People come before gifts. A first name of two spaces counts as missing, like the empty last
  // name beside it, and the gift without an id is named by its place within its batch.
  EXPECT_EQ(
      notes,
      (std::vector<std::string>{
          "Person \"p2\" has no name; it is written as \"Unnamed (online id p2)\" for you to name in People.",
          "Person \"p3\" has no name; it is written as \"Unnamed (online id p3)\" for you to name in People.",
          "Gift \"g1\" (person \"p1\") is skipped: its batch's date \"2025-02-30\" is not a day of the "
          "calendar from 1900 to 2100. The export's total still counts it.",
          "Gift \"g2\" (person \"p2\") is skipped: its batch's date \"sometime\" is not a day of the "
          "calendar from 1900 to 2100. The export's total still counts it.",
          "Gift 2 of batch 2 (person \"p1\") is skipped: its amount 0 is not a whole number of cents above "
          "zero.",
      }));

  std::string r = l.import(text);
  EXPECT_EQ(field(r, "imported_contributions"), "1");
  EXPECT_EQ(field(r, "skipped_contributions"), "3");
  EXPECT_EQ(field(r, "skipped_for_date"), "2");
  // Only g4 with 900 is written, against the expected 2100.
  EXPECT_EQ(field(r, "totals_match"), "false");
  EXPECT_EQ(query_text(l.s(), "SELECT group_concat(id || ':' || gift_date) FROM contributions"),
            "g4:2024-02-29");
  // The name is split over two columns, "Unnamed" as the first and "(online id p2)" as the last,
  // and joined here with a space. The inner query sorts by id so that the order of the joined
  // names is fixed.
  EXPECT_EQ(query_text(l.s(),
                       "SELECT group_concat(first_name || ' ' || last_name, '|') FROM "
                       "(SELECT * FROM members ORDER BY id)"),
            "Ann Lee|Unnamed (online id p2)|Unnamed (online id p3)");

  // Hundreds of skipped rows: the first 200 told, the rest counted.
  std::string many =
      R"({"id":"o","name":"n","people":[{"id":"p","firstName":"A"}],"contributionBatches":[{"date":"x","contributions":[)";
  // Every gift has a good amount and the batch date "x", so each one gives exactly one sentence.
  // The person has a name and adds none.
  for (int i = 0; i < 250; ++i) many += std::string(i ? "," : "") + R"({"personId":"p","amountCents":1})";
  many += "]}]}";
  const std::string many_notes = field(l.preview(many), "notes");
  auto notes_of = json::parse(many_notes);
  ASSERT_TRUE(notes_of);
  json::Value list = json::root(*notes_of);
  // 200 sentences and the closing one make 201. The closing one speaks for the remaining 250 - 200
  // = 50.
  ASSERT_EQ(list.size(), 201u);
  EXPECT_EQ(list.elements().back().string(), "And 50 more rows are skipped or changed in the same ways.");
}

// The order of choice for a gift is its own fundId, then the fund its category maps to, then
// fund_offering. A fundId that is not a string counts as missing. Pledges skip the first step, so
// pl ends in fund_offering although it names fund_tithe.
TEST(OnlineImport, FundChoice) {
  Ledger l;
  l.import(R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[{"contributions":[
    {"id":"no-map","personId":"p","categoryId":"cat","amountCents":1},
    {"id":"fund-id","personId":"p","fundId":"fund_tithe","amountCents":1},
    {"id":"fund-id-number","personId":"p","fundId":5,"amountCents":1}]}],
    "pledges":[{"id":"pl","personId":"p","categoryId":"cat","fundId":"fund_tithe","amountCents":1}]})");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='no-map'"), "fund_offering");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='fund-id'"), "fund_tithe");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='fund-id-number'"),
            "fund_offering");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM pledges WHERE id='pl'"), "fund_offering");

  // With a mapping, a missing category counts as the empty one.
  l.import(R"({"id":"o2","name":"n","givingCategories":[{"id":"","fundId":"fund_missions"},
    {"id":"cat","fundId":"fund_tithe"}],"contributionBatches":[{"contributions":[
    {"id":"empty-cat","personId":"p","amountCents":1},
    {"id":"mapped","personId":"p","categoryId":"cat","amountCents":1},
    {"id":"escaped","personId":"p","categoryId":"\u0063at","amountCents":1},
    {"id":"unmapped","personId":"p","categoryId":"other","amountCents":1}]}],
    "pledges":[{"id":"pl2","personId":"p","amountCents":1},{"id":"pl3","personId":"p","categoryId":"cat","amountCents":1}]})");
  // An entry whose id is empty text thus sets the fund for all gifts and pledges that name no
  // category, in place of fund_offering.
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='empty-cat'"), "fund_missions");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='mapped'"), "fund_tithe");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='escaped'"), "fund_tithe");
  // A category that the list does not have is no error; the gift falls back as if there were no
  // mapping.
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM contributions WHERE id='unmapped'"), "fund_offering");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM pledges WHERE id='pl2'"), "fund_missions");
  EXPECT_EQ(query_text(l.s(), "SELECT fund_id FROM pledges WHERE id='pl3'"), "fund_tithe");
}

TEST(OnlineImport, TextIsStoredAsReceived) {
  Ledger l;
  l.import(R"({"id":"o","name":"n","households":[{"id":"h\"1","name":"  Spaced \u0000 name  "}],
    "people":[{"id":"p\\1","householdId":"h\"1","firstName":" Ann ","email":"a\u00e9@x"}]})");
  // hex() makes the zero byte visible as 00 in the middle and the two spaces at each end as 2020.
  // Reading the name as ordinary text could stop at the zero byte and hide what follows.
  EXPECT_EQ(query_text(l.s(), "SELECT hex(name) FROM households WHERE id='h\"1'"),
            "20205370616365642000206E616D652020");
  // The ids hold a quote and a backslash, and the household link still matches. The spaces round
  // "Ann" stay, since blanks matter only for deciding whether a name is there at all.
  EXPECT_EQ(
      query_text(l.s(), "SELECT first_name||'|'||email||'|'||household_id FROM members WHERE id='p\\1'"),
      " Ann |a\xc3\xa9@x|h\"1");
}

TEST(OnlineImport, PersonActiveOnlyFalseMakesInactive) {
  Ledger l;
  l.import(R"({"id":"o","name":"n","people":[{"id":"a","active":false},{"id":"b","active":0},
    {"id":"c","active":"false"},{"id":"d","active":null},{"id":"e"},{"id":"f","active":true}]})");
  EXPECT_EQ(
      query_text(l.s(), "SELECT group_concat(id||active, ',') FROM (SELECT * FROM members ORDER BY id)"),
      "a0,b1,c1,d1,e1,f1");
}

// A key counts by being present: null, 0, false-like and empty values are reported too. The text
// has the keys in another order than the reply, and "other" and "Events" are not reported because
// only exact names from the list are.
TEST(OnlineImport, UnsupportedFieldsInListOrderWhateverTheirValue) {
  Ledger l;
  std::string text = R"({"stripeSubscriptionId":1,"formResponses":null,"websitePages":"x","websiteCards":[],
    "songs":{},"teams":true,"services":0,"events":[],"budgets":[1],"deposits":"","expenses":[],"accounts":[],
    "stripeCustomerId":"c","other":1,"Events":[],"id":"o","name":"n"})";
  std::string p = l.preview(text);
  EXPECT_EQ(
      field(p, "unsupported_fields"),
      "[\"accounts\",\"expenses\",\"deposits\",\"budgets\",\"events\",\"services\",\"teams\",\"songs\","
      "\"websiteCards\",\"websitePages\",\"formResponses\",\"stripeCustomerId\",\"stripeSubscriptionId\"]");
  // The import reports the same list as the preview, so what the user saw beforehand is what the
  // result repeats.
  EXPECT_EQ(field(l.import(text), "unsupported_fields"), field(p, "unsupported_fields"));
}

// Arguments of the wrong type or missing are refused with a message naming the argument, and
// find() == 0 checks only how the message starts. The flags on the two locks then stand in for
// locks that cannot be used any more.
TEST(OnlineImport, BrokenLocksAndArgumentDecoding) {
  Ledger l;
  EXPECT_EQ(err(l.s(), "import_online_backup", "{\"backupJson\":5,\"replace\":false}")
                .find("invalid args `backupJson`"),
            0u);
  EXPECT_EQ(err(l.s(), "import_online_backup", preview_args(kExport)).find("invalid args `replace`"), 0u);
  EXPECT_EQ(err(l.s(), "import_online_backup", "{\"backupJson\":\"{}\",\"replace\":1}")
                .find("invalid args `replace`"),
            0u);
  EXPECT_EQ(err(l.s(), "preview_online_import", "{}").find("invalid args `backupJson`"), 0u);

  l.s().db.broken = true;
  EXPECT_EQ(l.preview_err(kExport), "Database lock error.");
  // With the session intact the import gets past its check and fails on the database. Below, with
  // the session broken, it fails on that instead, so each lock has its own message.
  EXPECT_EQ(l.import_err(kExport), "Database lock error.");
  l.s().db.broken = false;
  l.s().session.broken = true;
  EXPECT_EQ(l.import_err(kExport), "Session lock error.");
  l.s().session.broken = false;
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM backup_import_log"), 0);
}

// Calls the functions with the bare database, as the bridge does once it has checked the session
// and taken the lock. Neither check happens in here.
TEST(OnlineImport, ModuleOperationsWithoutTheBridge) {
  Ledger l;
  auto p = online_import::preview_online_import(l.s().db.value, kExport);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->contributions, 7u);
  EXPECT_EQ(p->expected_contribution_total_cents, 3300);
  // The clock is passed in, because without it the import would use the system time and the
  // timestamp below could not be known.
  auto r = online_import::import_online_backup(l.s().db.value, kExport, false, [] { return kNow; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported_contributions, 3u);
  EXPECT_EQ(query_text(l.s(), "SELECT imported_at FROM backup_import_log"), kNowText);
  // Bytes that are not UTF-8 (which the bridge never passes on) are not JSON either.
  auto bad = online_import::preview_online_import(l.s().db.value, "{\"id\":\"o\",\"name\":\"\xff\"}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid JSON.");
  // The refusal of a duplicate belongs to the module itself and not to the bridge, so it holds for
  // direct callers too.
  auto again = online_import::import_online_backup(l.s().db.value, kExport, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This Online backup was already imported. Use replace mode to import again.");
}

// Puts success and failure into one text for comparison. An accepted call is marked as such, so it
// can never equal an expected error message and the failure shows the reply.
std::string message(const bridge::Reply& r) { return r ? "<accepted: " + *r + ">" : r.error(); }

// Every file of the JSON conformance corpus, read as text the way the page
// reads a chosen file: n_ files are not JSON; y_ files get past the JSON check.
TEST(OnlineImport, ConformanceCorpus) {
  Ledger l;
  std::filesystem::path dir = std::filesystem::path(SF_TESTDATA_DIR) / "json-conformance" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int n = 0, y = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    bool invalid = name.starts_with("n_"), valid = name.starts_with("y_");
    // Files with any other prefix are left out, since the test holds no expectation for them.
    if (!invalid && !valid) continue;
    std::stringstream bytes;
    bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    // The bytes of some files are not valid UTF-8, while the command's arguments must be.
    // Converting first makes sure that the text reaches the import's own JSON check.
    std::string text = to_valid_utf8(bytes.str());
    // Uses the bridge directly, because whether the call succeeds depends on the file, while the
    // ledger's wrappers each expect one outcome.
    auto preview = bridge::call(l.s(), "preview_online_import", preview_args(text));
    auto import = bridge::call(l.s(), "import_online_backup", import_args(text, false));
    if (invalid) {
      ++n;
      EXPECT_EQ(message(preview), "Invalid JSON.") << name;
      EXPECT_EQ(message(import), "Invalid JSON.") << name;
    } else {
      ++y;
      for (const auto& r : {preview, import}) {
        std::string e = r ? "" : r.error();
        // A valid file need not be an export. It may be accepted or lack the organisation's id or
        // name, but any other error means that good JSON was turned down.
        EXPECT_TRUE(e.empty() || e == "Missing organization id." || e == "Missing organization name.")
            << name << ": " << e;
      }
    }
  }
  // Without these floors an empty or incomplete corpus directory would let the test pass having
  // checked next to nothing.
  EXPECT_GT(n, 150);
  EXPECT_GT(y, 80);
  EXPECT_EQ(query_int(l.s(), "SELECT COUNT(*) FROM backup_import_log"), 0);
}

// The whole road through the built program: set-up in one run, then unlock,
// preview, import and a repeated import in a second (the session is not stored).
TEST(OnlineImport, ThroughTheRpcProgram) {
  testutil::TempDir dir;
  std::string db = (dir.path / "church.sqlite").string();
  // The first run only creates the church and its PIN in the database file. Each request is one
  // line, so the line break at its end is part of the request.
  auto setup = testutil::run_rpc(
      {"--db", db}, R"({"id":1,"cmd":"setup_church","args":{"name":"Grace","adminPin":"123456"}})"
                    "\n");
  ASSERT_EQ(setup.status, 0) << setup.err;
  ASSERT_EQ(setup.lines, std::vector<std::string>{"{\"id\":1,\"result\":null}"});

  // The text contains a line break. Quoting turns it into an escape, so the request stays on one
  // line, and the hash below is still taken over the text with the real line break.
  const std::string text = R"({"id":"org","name":"Grace Online","people":[{"id":"p"}],
    "contributionBatches":[{"date":"2023-05-14","contributions":[{"personId":"p","amountCents":2500}]}]})";
  std::string args = import_args(text, false);
  // The order of the requests is the test. Request 1 fails because a new process starts locked,
  // though the first run set the PIN; 3 and 5 are the same preview before and after the import; 6
  // repeats the import; 7 sends cut-off JSON to show that the program still answers after an
  // error.
  std::string input = R"({"id":1,"cmd":"import_online_backup","args":)" + args + "}\n" +
                      R"({"id":2,"cmd":"unlock_session","args":{"adminPin":"123456"}})"
                      "\n" +
                      R"({"id":3,"cmd":"preview_online_import","args":)" + preview_args(text) + "}\n" +
                      R"({"id":4,"cmd":"import_online_backup","args":)" + args + "}\n" +
                      R"({"id":5,"cmd":"preview_online_import","args":)" + preview_args(text) + "}\n" +
                      R"({"id":6,"cmd":"import_online_backup","args":)" + args + "}\n" +
                      R"({"id":7,"cmd":"preview_online_import","args":{"backupJson":"[1,2"}})"
                      "\n";
  // A second process on the same file, so the church and PIN it needs come from disk.
  auto run = testutil::run_rpc({"--db", db}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string hash = sha256_hex(text);
  // One line per request in order, compared whole. The replies to 3 and 5 differ only in
  // "duplicate".
  std::vector<std::string> want = {
      R"({"id":1,"error":"Unlock with your admin PIN to make changes."})",
      R"({"id":2,"result":null})",
      R"({"id":3,"result":{"church_name":"Grace Online","source_org_id":"org","source_hash":")" + hash +
          R"(","duplicate":false,"households":0,"people":1,"funds":0,"contributions":1,"pledges":0,)"
          R"("unsupported_fields":[],"expected_contribution_total_cents":2500,"skipped_contributions":0,)"
          R"("skipped_for_date":0,"notes":["Person \"p\" has no name; it is written as \"Unnamed (online id p)\" )"
          R"(for you to name in People."]}})",
      R"({"id":4,"result":{"imported_households":0,"imported_people":1,"imported_contributions":1,)"
      R"("imported_pledges":0,"actual_contribution_total_cents":2500,"expected_contribution_total_cents":2500,)"
      R"("totals_match":true,"unsupported_fields":[],"imported_contribution_total_cents":2500,)"
      R"("skipped_contributions":0,"skipped_for_date":0}})",
      R"({"id":5,"result":{"church_name":"Grace Online","source_org_id":"org","source_hash":")" + hash +
          R"(","duplicate":true,"households":0,"people":1,"funds":0,"contributions":1,"pledges":0,)"
          R"("unsupported_fields":[],"expected_contribution_total_cents":2500,"skipped_contributions":0,)"
          R"("skipped_for_date":0,"notes":["Person \"p\" has no name; it is written as \"Unnamed (online id p)\" )"
          R"(for you to name in People."]}})",
      R"({"id":6,"error":"This Online backup was already imported. Use replace mode to import again."})",
      R"({"id":7,"error":"Invalid JSON."})",
  };
  EXPECT_EQ(run.lines, want);
}

// Another connection holds the write lock for a moment: the import waits for
// it (the busy timeout) instead of failing at once with "database is locked",
// whether it replaces or merges, with rows or without (then its first
// statement inside the transaction only reads).
TEST(OnlineImport, WaitsOutAnotherWritersBriefLock) {
  // An export without rows matters as its own case: in SQLite a transaction that begins by reading
  // and only later writes can be refused at once, without waiting, when another writer is active.
  // The import has to ask for the write lock in a way that waits.
  struct Case {
    const char* text;
    bool replace;
    const char* households;
  } cases[] = {{kExport, true, "3"},
               {kExport, false, "3"},
               {R"({"id":"o","name":"n"})", false, "0"},
               {R"({"id":"o","name":"n"})", true, "0"}};
  for (const Case& c : cases) {
    Ledger l;
    // A second connection to the same file is needed, since a lock never stands in the way of the
    // connection that holds it.
    auto other = db::open((l.dir.path / "church.sqlite").string());
    ASSERT_TRUE(other) << other.error();
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. It is taken
    // before the thread starts, so the import is certain to find the database locked.
    ASSERT_TRUE(db::exec(*other, "BEGIN IMMEDIATE")) << "the other writer's lock";
    // Frees the lock after a second, while the import is waiting on the main thread. The pause
    // must stay shorter than the busy timeout, or the import would give up and the test would
    // fail.
    std::thread holder([&other] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      (void)db::exec(*other, "COMMIT");
    });
    std::string reply = l.import(c.text, c.replace);
    // The thread uses `other` by reference, so it must end before that connection is destroyed.
    // Destroying a thread that was not joined would also end the whole program.
    holder.join();
    EXPECT_EQ(field(reply, "imported_households"), c.households) << c.text << " replace " << c.replace;
  }
}

}  // namespace
