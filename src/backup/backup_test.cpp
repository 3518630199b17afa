/*
 * Tests how a ledger is written out as a backup document and read back, in both kinds of restore:
 * one that replaces what is stored and one that merges into it. Most tests fill a temporary ledger
 * with the same few rows, export it, change either the ledger or the text, import, and then
 * compare single values or a text dump of the database. Exporting works with a locked session,
 * while importing needs an open one, so tests open a session before they go through the import
 * command. A refused import must leave the dump exactly as it was. The last tests run the commands
 * through the separate RPC program and against a second connection that holds the write lock.
 */
#include "backup/backup.h"
#include "backup/backup_encrypted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/crypto.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"
#include "lib/text.h"

namespace backup {
namespace {

using testutil::err;
using testutil::ok;
using testutil::query_text;

// Reads in binary mode so that line endings and invalid bytes arrive unchanged. A file that can't
// be opened gives an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(SF_BACKUP_FIXTURES) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper. A failed statement
// marks the test as failed, but the caller goes on to its next line.
void exec(AppState& s, const std::string& sql) {
  auto r = db::exec(s.db.value, sql.c_str());
  ASSERT_TRUE(r) << r.error() << "\n" << sql;
}

// A small ledger with a bit of everything: two households, a member without
// one, a voided gift with its audit trail, a fund of the church's own.
void seed(AppState& s) {
  // The inserts name no columns, so every value is positional and a new column in one of these
  // tables means changing them here. Parents come before the rows that refer to them. Only
  // fund_roof is added, because a fresh ledger already holds fund_tithe, which p2, c2 and c3 use.
  // The memo of c2 mixes quotes, a line break, non-ASCII letters and a backslash, so that JSON
  // escaping is put to work in every test that exports this data.
  exec(s, R"(
INSERT INTO church_profile VALUES (1, 'Grace Chapel', 'hash', '2024-01-01T00:00:00+00:00');
INSERT INTO households VALUES ('h1', 'Lee', '2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00.125+00:00'),
                              ('h2', 'Adams', 'c2', 'u2');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', 'ann@example.org', NULL, 1, 'c', 'u'),
                           ('m2', 'h1', 'Bob', 'Lee', NULL, '555-0100', 0, 'c', 'u'),
                           ('m3', NULL, 'Cy', 'Adams', NULL, NULL, 1, 'c', 'u');
INSERT INTO funds VALUES ('fund_roof', 'Roof', 5);
INSERT INTO pledges VALUES ('p1', 'm1', 'fund_roof', 'Roof 2024', 100000, '2024-01-01', NULL, 'c', 'u'),
                           ('p2', 'm3', 'fund_tithe', 'Tithe', 5000, '2024-01-01', '2024-12-31', 'c', 'u');
INSERT INTO contributions VALUES
  ('c1', 'm1', 'fund_roof', 'p1', 2500, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u'),
  ('c2', 'm2', 'fund_tithe', NULL, 1000, '2024-05-02', 'CHECK', 'memo "q"' || char(10) || 'Grüße\/', 'VOIDED',
   '2024-05-03T00:00:00+00:00', 'typo', 'c', 'u'),
  ('c3', 'm3', 'fund_tithe', 'p2', 777, '2024-06-01', 'CARD', NULL, 'POSTED', NULL, NULL, 'c', 'u');
INSERT INTO contribution_audit VALUES
  ('a1', 'c1', 'CREATE', 'admin', '{"amount_cents":2500}', 'c'),
  ('a2', 'c2', 'CREATE', '', '{}', 'c'),
  ('a3', 'c2', 'VOID', 'admin', '{"reason":"typo"}', 'c');
)");
}

std::string dump(AppState& s) { return testutil::dump(s.db.value); }

// The document text of an export command (a JSON string).
std::string exported(AppState& s) {
  // The reply is a JSON string holding a whole JSON document, so it is parsed once here to undo
  // the outer quoting. If that fails, the result is empty and the caller's own read_backup check
  // fails too.
  std::string reply = ok(s, "export_backup");
  auto doc = json::parse(reply);
  EXPECT_TRUE(doc && json::root(*doc).is_string()) << reply.substr(0, 200);
  return doc ? json::root(*doc).string() : "";
}

// The document travels as a string inside the argument object, so it is quoted a second time;
// pasting it in raw would make it a nested object instead.
std::string import_args(const std::string& text, bool replace) {
  return "{\"backupJson\":" + json_quote(text) + ",\"replace\":" + (replace ? "true" : "false") + "}";
}

// The order of the fields matters: state is opened inside dir, and s refers to what state owns.
// Destruction runs in reverse, so the ledger goes before its directory does.
struct BackupTest : ::testing::Test {
  testutil::TempDir dir;
  std::unique_ptr<AppState> state = testutil::open_ledger(dir);
  AppState& s = *state;
};

TEST_F(BackupTest, ExportOfAFreshLedger) {
  std::string text = exported(s);
  auto doc = read_backup(text);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->format, "shepherdfolio-desktop-backup");
  EXPECT_EQ(doc->version, 1u);
  EXPECT_EQ(doc->church_name, "Church");
  // The fraction of a second may be absent or have exactly 3, 6 or 9 digits: "10:00:00+00:00" and
  // "10:00:00.125+00:00" fit, "10:00:00.12+00:00" does not. The offset must be spelled +00:00, not
  // Z.
  EXPECT_TRUE(std::regex_match(
      doc->exported_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << doc->exported_at;
  EXPECT_EQ(doc->checksum_sha256, checksum_for_data(doc->data));
  EXPECT_TRUE(doc->data.households.empty() && doc->data.members.empty() && doc->data.pledges.empty() &&
              doc->data.contributions.empty() && doc->data.contribution_audit.empty());
  // A fresh ledger is not quite empty: it starts with three funds, and they are exported in their
  // sort order.
  ASSERT_EQ(doc->data.funds.size(), 3u);
  EXPECT_EQ(doc->data.funds[0].id, "fund_tithe");
  EXPECT_EQ(doc->data.funds[2].name, "Missions");
  // Equal positions mean that the first occurrence of the key is directly followed by an empty
  // array on the same line, which pins the layout of empty lists.
  EXPECT_EQ(text.find("\"contributions\": []"), text.find("\"contributions\""));
  EXPECT_NE(text.back(), '\n');
}

TEST_F(BackupTest, ExportCarriesEveryRowAndNeedsNoSession) {
  seed(s);
  std::string text = exported(s);  // the session is locked
  auto doc = read_backup(text);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->church_name, "Grace Chapel");
  EXPECT_EQ(doc->checksum_sha256, checksum_for_data(doc->data));
  // Compares byte for byte, so the export and write_backup must agree on key order, indentation
  // and escaping, not just on content.
  EXPECT_EQ(write_backup(*doc), text);  // the streamed export is the pretty form
  ASSERT_EQ(doc->data.households.size(), 2u);
  // Adams is h2 and was inserted second, so its place at the front can only come from sorting by
  // name.
  EXPECT_EQ(doc->data.households[0].name, "Adams");   // by name
  EXPECT_EQ(doc->data.funds.back().id, "fund_roof");  // by sort order
  EXPECT_EQ(doc->data.members.size(), 3u);
  EXPECT_EQ(doc->data.pledges.size(), 2u);
  ASSERT_EQ(doc->data.contributions.size(), 3u);
  EXPECT_EQ(doc->data.contributions[1].status, "VOIDED");
  // The expected text is the value after unescaping: a real line break and one backslash before
  // the slash, just as the row was seeded.
  EXPECT_EQ(doc->data.contributions[1].memo, std::optional<std::string>("memo \"q\"\nGrüße\\/"));
  EXPECT_EQ(doc->data.contribution_audit.size(), 3u);
  EXPECT_EQ(doc->data.contribution_audit[0].detail_json, "{\"amount_cents\":2500}");
  EXPECT_FALSE(doc->data.members[1].active);

  // The module's queries give the same rows.
  auto members = query_members(s.db.value);
  ASSERT_TRUE(members);
  EXPECT_EQ(members->size(), 3u);
  EXPECT_EQ(members->at(1).phone, std::optional<std::string>("555-0100"));
}

TEST_F(BackupTest, RoundTripWithReplaceLeavesEveryTableIdentical) {
  seed(s);
  std::string before = dump(s);
  // Makes sure that the dump lists index definitions as well as rows. Without that, the equal
  // dumps below would not show that a restore leaves the schema alone.
  ASSERT_NE(before.find("index idx_contributions_page_date contributions CREATE INDEX"), std::string::npos)
      << before;
  std::string text = exported(s);
  testutil::open_session(s);
  // A replacing restore and then a merge of the same document must both change nothing. The reply
  // "null" is the result of a command that succeeds without a value.
  EXPECT_EQ(ok(s, "import_backup", import_args(text, true)), "null");
  EXPECT_EQ(dump(s), before);
  EXPECT_EQ(ok(s, "import_backup", import_args(text, false)), "null");
  EXPECT_EQ(dump(s), before);

  // Into another installation's fresh ledger: the same six tables.
  testutil::TempDir other_dir;
  auto other = testutil::open_ledger(other_dir);
  testutil::open_session(*other);
  EXPECT_EQ(ok(*other, "import_backup", import_args(text, true)), "null");
  // Cuts the schema and the six restored tables out of a dump, leaving out the others, such as
  // church_profile, which may differ between two installations. Each section runs from its "==
  // name" line to the next "== "; the search starts 3 characters on so that it doesn't find the
  // section's own marker. For the last section there is no next marker, and substr then takes
  // everything to the end.
  auto six = [](const std::string& d) {
    std::string out;
    for (const char* t :
         {"schema", "contribution_audit", "contributions", "funds", "households", "members", "pledges"}) {
      size_t from = d.find(std::string("== ") + t + "\n");
      size_t to = d.find("== ", from + 3);
      out += d.substr(from, to - from);
    }
    return out;
  };
  EXPECT_EQ(six(dump(*other)), six(before));
  EXPECT_EQ(query_text(*other, "SELECT COUNT(*) FROM church_profile"), "0");  // never touched
}

TEST_F(BackupTest, MergeKeepsStoredRowsThatReplaceRemoves) {
  seed(s);
  std::string text = exported(s);
  // Three differences from the document: a row it lacks (m9), and two rows it holds with other
  // values (m1 and c3).
  exec(s, "INSERT INTO members VALUES ('m9', NULL, 'Dee', 'New', NULL, NULL, 1, 'c', 'u')");
  exec(s, "UPDATE members SET first_name = 'Annie', active = 0 WHERE id = 'm1'");
  exec(s, "UPDATE contributions SET amount_cents = 1 WHERE id = 'c3'");
  testutil::open_session(s);

  ok(s, "import_backup", import_args(text, false));
  EXPECT_EQ(query_text(s, "SELECT first_name FROM members WHERE id = 'm9'"), "Dee");
  // Name and flag are joined into one text: "Annie0" before the merge, "Ann1" after it. The
  // document's values win for rows that it carries.
  EXPECT_EQ(query_text(s, "SELECT first_name || active FROM members WHERE id = 'm1'"), "Ann1");
  EXPECT_EQ(query_text(s, "SELECT amount_cents FROM contributions WHERE id = 'c3'"), "777");

  // Runs on the merged ledger, where m9 is still stored, so the four members drop to the
  // document's three.
  ok(s, "import_backup", import_args(text, true));
  EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM members WHERE id = 'm9'"), "0");
  EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM members"), "3");
}

// A merge must not unlink stored rows that the document does not carry from
// the parents that it does carry.
TEST_F(BackupTest, MergeKeepsTheLinksOfStoredRowsTheDocumentLacks) {
  seed(s);
  std::string text = exported(s);
  // The new member and gift are missing from the document, but their parents h1, fund_roof and p1
  // are in it.
  exec(s, R"(
INSERT INTO members VALUES ('m9', 'h1', 'Dee', 'Lee', NULL, NULL, 1, 'c', 'u');
INSERT INTO contributions VALUES ('c9', 'm9', 'fund_roof', 'p1', 300, '2024-07-01', 'CASH', NULL, 'POSTED',
                                  NULL, NULL, 'c', 'u');
)");
  std::string before = dump(s);
  testutil::open_session(s);
  // Parents must be updated in place. In SQLite, INSERT OR REPLACE deletes the old row first,
  // which can set off a foreign key's ON DELETE action and clear or remove the rows that point to
  // it.
  ok(s, "import_backup", import_args(text, false));
  EXPECT_EQ(query_text(s, "SELECT household_id FROM members WHERE id = 'm9'"), "h1");
  EXPECT_EQ(query_text(s, "SELECT pledge_id FROM contributions WHERE id = 'c9'"), "p1");
  EXPECT_EQ(dump(s), before);  // the document held exactly the stored values
}

// A document that carries one id twice: the later row wins, in both kinds of
// restore, as when each row overwrites the one stored before it.
TEST_F(BackupTest, AnIdTwiceInTheDocumentEndsAsItsLastRow) {
  seed(s);
  auto doc = read_backup(exported(s));
  ASSERT_TRUE(doc);
  // Copies the first row, changes one value and appends the copy, so the same id stands at the
  // front with the old value and at the end with the new one.
  HouseholdRow h = doc->data.households.at(0);
  h.name = "Renamed";
  doc->data.households.push_back(h);
  ContributionRow c = doc->data.contributions.at(0);
  c.amount_cents = 4242;
  doc->data.contributions.push_back(c);
  // Has to be computed after both rows are appended, and before the carried section's checksum,
  // which takes this value as input. A stale value would get the document refused as a mismatch.
  doc->checksum_sha256 = checksum_for_data(doc->data);
  // The carried section is bound to the data's checksum.
  doc->carried->checksum_sha256 = checksum_for_carried(*doc->carried, doc->checksum_sha256);
  std::string text = write_backup(*doc);
  testutil::open_session(s);
  for (bool replace : {true, false}) {
    EXPECT_EQ(ok(s, "import_backup", import_args(text, replace)), "null") << replace;
    EXPECT_EQ(query_text(s, "SELECT name FROM households WHERE id = '" + h.id + "'"), "Renamed");
    EXPECT_EQ(query_text(s, "SELECT amount_cents FROM contributions WHERE id = '" + c.id + "'"), "4242");
    // The document now lists four contributions, but two share an id, so three rows are stored.
    EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contributions"), "3");
  }
}

TEST_F(BackupTest, StoredFundsKeepTheirNameAndOrder) {
  seed(s);
  std::string text = exported(s);
  exec(s, "UPDATE funds SET name = 'Tithes and Firstfruits', sort_order = 9 WHERE id = 'fund_tithe'");
  // Everything that refers to fund_roof is removed before the fund itself, so that no row is left
  // pointing at it. The audit row of c1 goes before c1 for the same reason.
  exec(s, "DELETE FROM pledges WHERE fund_id = 'fund_roof'");
  exec(s, "DELETE FROM contribution_audit WHERE contribution_id = 'c1'");
  exec(s, "DELETE FROM contributions WHERE fund_id = 'fund_roof'");
  exec(s, "DELETE FROM funds WHERE id = 'fund_roof'");
  testutil::open_session(s);
  // Funds are treated unlike the other tables: even a replacing restore keeps the name and order
  // of a stored fund, here the renamed one with order 9. A fund that isn't stored, as fund_roof in
  // the first pass, is added with the document's values.
  for (bool replace : {false, true}) {
    ok(s, "import_backup", import_args(text, replace));
    EXPECT_EQ(query_text(s, "SELECT name || sort_order FROM funds WHERE id = 'fund_tithe'"),
              "Tithes and Firstfruits9");
    EXPECT_EQ(query_text(s, "SELECT name || sort_order FROM funds WHERE id = 'fund_roof'"), "Roof5");
  }
}

TEST_F(BackupTest, AnotherWritersDocumentRestores) {
  testutil::open_session(s);
  ok(s, "import_backup", import_args(fixture("foreign_writer.json"), false));
  EXPECT_EQ(query_text(s, "SELECT name FROM households WHERE id = 'h1'"), "The Lée \"Family\"");
  EXPECT_EQ(query_text(s, "SELECT first_name || '/' || IFNULL(email, 'none') FROM members"), "Ann/none");
  EXPECT_EQ(query_text(s, "SELECT label FROM pledges"), "Roof / 2024");
  EXPECT_EQ(query_text(s, "SELECT memo FROM contributions"), "line1\nline2\ttab");
  // quote() turns SQL NULL into the text NULL, while an empty string would give two quote marks,
  // so the two can be told apart.
  EXPECT_EQ(query_text(s, "SELECT quote(voided_at) FROM contributions"), "NULL");
  EXPECT_EQ(query_text(s, "SELECT name || sort_order FROM funds WHERE id = 'fund_roof'"), "Roof7");
  // The three funds of a fresh ledger plus the document's fund_roof.
  EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM funds"), "4");
  EXPECT_EQ(query_text(s, "SELECT detail_json FROM contribution_audit"), "{\"amount_cents\":2500}");

  // What this program writes of it reads back the same.
  std::string before = dump(s);
  ok(s, "import_backup", import_args(exported(s), true));
  EXPECT_EQ(dump(s), before);
}

TEST_F(BackupTest, RefusalsComeInOrderAndChangeNothing) {
  seed(s);
  const std::string good = exported(s);
  const std::string before = dump(s);
  // Changes only the first occurrence in a copy of the good document. The check that the text was
  // found keeps a case from running on an unedited document after a change in the export's layout.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  auto doc = read_backup(good);
  ASSERT_TRUE(doc);
  // The same digest in upper-case letters. The comparison is exact, so this has to be refused too.
  // The cast to unsigned char is there because toupper is undefined for negative values.
  std::string upper = doc->checksum_sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string envelope = R"({
  "format": "shepherdfolio-desktop-backup-encrypted",
  "version": 1,
  "kdf": "argon2id",
  "salt_b64": "AAAAAAAAAAAAAAAAAAAAAA==",
  "nonce_b64": "AAAAAAAAAAAAAAAA",
  "ciphertext_b64": "AAAAAAAAAAAAAAAAAAAAAA==",
  "plaintext_checksum_sha256": "00"
})";
  // Drops one audit row but keeps the old checksum, so the document is well formed and only the
  // checksum gives the loss away.
  DesktopBackup shorter = *doc;
  shorter.data.contribution_audit.pop_back();
  const std::string without_last_audit = write_backup(shorter);
  const std::string format = R"("format": "shepherdfolio-desktop-backup")";
  const std::string kMismatch = "Backup checksum mismatch — file may be corrupted.";
  // The default means that only the merge case has to state its kind of restore.
  struct Case {
    std::string name, text, message;
    bool replace = true;
  };
  // Some cases are wrong in two ways to pin the order of the checks: with format "x" and version 2
  // together, the format message must come first. Where the parser's own message is expected, it
  // is taken from json::parse instead of being copied. The foreign key cases get past the checksum
  // and fail in the database, so the unchanged dump shows that the import was rolled back.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), json::parse(good.substr(0, good.size() / 2)).error()},
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      // The page reads a file as text, so invalid bytes arrive as U+FFFD.
      {"garbage", to_valid_utf8(fixture("garbage.bin")),
       json::parse(to_valid_utf8(fixture("garbage.bin"))).error()},
      // A sealed backup is told for what it is, not by what it lacks.
      {"envelope", envelope,
       "This file is a sealed backup: choose the sealed restore and give its password."},
      {"format case", edit(format, R"("format": "SHEPHERDFOLIO-DESKTOP-BACKUP")"),
       "Unsupported backup format."},
      {"format length", edit(format, R"("format": "shepherdfolio-desktop-backup ")"),
       "Unsupported backup format."},
      {"format before version", edit(format + ",\n  \"version\": 1", R"("format": "x", "version": 2)"),
       "Unsupported backup format."},
      {"version", edit("\"version\": 1", "\"version\": 2"), "Unsupported backup version."},
      {"upper-case checksum", edit(doc->checksum_sha256, upper), kMismatch},
      {"changed amount", edit("\"amount_cents\": 777", "\"amount_cents\": 778"), kMismatch},
      {"removed row", without_last_audit, kMismatch},
      {"fixture: changed amount", fixture("changed_amount.json"), kMismatch},
      {"fixture: foreign key, replace", fixture("foreign_key_broken.json"), "FOREIGN KEY constraint failed"},
      {"fixture: foreign key, merge", fixture("foreign_key_broken.json"), "FOREIGN KEY constraint failed",
       false},
  };
  testutil::open_session(s);
  // The dump is compared after each case, since all of them share one ledger and a change let
  // through by one would blur the next.
  for (const auto& c : cases) {
    EXPECT_EQ(err(s, "import_backup", import_args(c.text, c.replace)), c.message) << c.name;
    EXPECT_EQ(dump(s), before) << c.name;
  }
  // The other way round: a plain backup given to the sealed restore.
  EXPECT_EQ(err(s, "import_backup_encrypted",
                "{\"backupJson\":" + json_quote(good) + ",\"password\":\"correct horse\",\"replace\":true}"),
            "This file is a plain backup, not a sealed one: choose the plain restore; it needs no password.");
  EXPECT_EQ(dump(s), before);
  // Raw binary at the module level: the reader's own message.
  std::string garbage = fixture("garbage.bin");
  // Calls the module directly, because the command takes its document inside JSON, where the
  // fixture could only arrive after to_valid_utf8.
  auto raw = import_backup(s.db.value, garbage, true);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), json::parse(garbage).error());
  EXPECT_EQ(dump(s), before);
  // The session check comes before everything else.
  for (bool expired : {false, true}) {
    if (expired) {
      testutil::open_session(s);
      Instant later = s.clock() + std::chrono::hours(8) + std::chrono::nanoseconds(1);
      s.clock = [later] { return later; };
    } else {
      ok(s, "lock_session");
    }
    // Text that isn't JSON gets the session message, not a parser message, which shows that the
    // document isn't looked at first.
    EXPECT_EQ(err(s, "import_backup", import_args("not json", true)), "Unlock with admin PIN to import.");
    EXPECT_EQ(err(s, "import_backup", import_args(good, true)), "Unlock with admin PIN to import.");
  }
  EXPECT_EQ(dump(s), before);
}

TEST_F(BackupTest, AFlippedByteInTheDataNeverChangesTheLedger) {
  seed(s);
  const std::string good = exported(s);
  const std::string before = dump(s);
  size_t from = good.find("\"checksum_sha256\"");
  ASSERT_NE(from, std::string::npos);
  int refused = 0;
  // Flips the lowest bit of one byte at a time, from the checksum key to the end. In an amount,
  // 777 becomes 776 and the checksum no longer fits; a quote mark becomes "#" and the JSON breaks.
  for (size_t i = from; i < good.size(); ++i) {
    std::string t = good;
    t[i] = static_cast<char>(t[i] ^ 0x01);
    if (!import_backup(s.db.value, t, true)) {
      ++refused;
      continue;
    }
    // Only a change that leaves the data as it was may pass: a nullable key
    // holding null that turned into an unknown key still reads as null.
    ASSERT_EQ(dump(s), before) << "byte " << i << " of\n" << t;
  }
  // A lower bound on refusals, so that the test can't pass just because the loop covered little or
  // most imports went through.
  EXPECT_GT(refused, 2000);
  EXPECT_EQ(dump(s), before);
}

// A batch posted after a backup, then a replacing restore of that backup:
// the batch's gifts are gone, so its posted mark must go with them and the
// same batch can be posted again. A merge keeps the gifts, and so the mark.
// The same for a document with the carried section (which holds the marks of
// its time) and one without it (as earlier versions wrote).
TEST_F(BackupTest, APostedMarkDoesNotOutliveItsGifts) {
  seed(s);
  testutil::open_session(s);
  const std::string with_section = exported(s);
  auto v1 = read_backup(with_section);
  ASSERT_TRUE(v1 && v1->carried);
  // Dropping the section needs no new checksum, because checksum_for_data covers only the data,
  // which stays the same.
  v1->carried.reset();
  const std::string batch =
      R"({"batchId":"b-1","gifts":[{"memberId":"m1","fundId":"fund_tithe","amountCents":500,)"
      R"("giftDate":"2024-08-01","method":"CASH"}]})";
  for (const std::string& text : {with_section, write_backup(*v1)}) {
    SCOPED_TRACE(text.find("carried") == std::string::npos ? "without the section" : "with the section");
    // Puts the ledger back to the backup's state, without the batch. The second pass needs this,
    // since the first one ends with the batch posted.
    ok(s, "import_backup", import_args(text, true));
    ok(s, "post_contribution_batch", batch);
    EXPECT_EQ(err(s, "post_contribution_batch", batch), "This batch has already been posted.");

    // The batch had made four gifts out of three. Replacing brings back three and leaves no posted
    // mark, so the next post succeeds and there are four again.
    ok(s, "import_backup", import_args(text, true));
    EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contributions"), "3");
    EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contribution_batches"), "0");
    ok(s, "post_contribution_batch", batch);
    EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contributions"), "4");

    // The merge leaves the batch's gift in place, so the count stays at four and a further post
    // must still be refused.
    ok(s, "import_backup", import_args(text, false));
    EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contributions"), "4");
    EXPECT_EQ(err(s, "post_contribution_batch", batch), "This batch has already been posted.");
  }
}

TEST_F(BackupTest, BrokenLocks) {
  std::string text = exported(s);
  testutil::open_session(s);
  s.session.broken = true;
  EXPECT_EQ(err(s, "import_backup", import_args(text, true)), "Session lock error.");
  EXPECT_TRUE(read_backup(exported(s)));  // an export takes no session lock
  // The session flag is still set as well, yet the database error is the one expected, so the
  // import has to report the database lock ahead of the session lock.
  s.db.broken = true;
  EXPECT_EQ(err(s, "import_backup", import_args(text, true)), "Database lock error.");
  EXPECT_EQ(err(s, "export_backup"), "Database lock error.");
}

}  // namespace
}  // namespace backup

namespace backup {
namespace {

// The four commands through the real program, as the window would call them.
TEST(BackupRpcTest, ExportAndRestoreThroughTheRpcProgram) {
  testutil::TempDir dir;
  std::string a = (dir.path / "a.sqlite").string(), b = (dir.path / "b.sqlite").string();
  // Set-up runs on a worker, so it has a run of its own.
  ASSERT_EQ(testutil::run_rpc({"--db", a},
                              R"({"id":1,"cmd":"setup_church","args":{"name":"Grace","adminPin":"123456"}})"
                              "\n")
                .status,
            0);
  ASSERT_EQ(testutil::run_rpc({"--db", b},
                              R"({"id":1,"cmd":"setup_church","args":{"name":"Other","adminPin":"654321"}})"
                              "\n")
                .status,
            0);
  // The session is locked first, so both exports, plain and sealed, are shown to work without an
  // open one.
  auto first = testutil::run_rpc(
      {"--db", a}, R"({"id":1,"cmd":"lock_session"})"
                   "\n"
                   R"({"id":2,"cmd":"export_backup"})"
                   "\n"
                   R"({"id":3,"cmd":"export_backup_encrypted","args":{"password":"long enough"}})"
                   "\n");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(first.lines.size(), 3u);
  std::string plain, sealed;
  // Replies are matched by id, not by position, so this holds whatever order they arrive in.
  for (const std::string& line : first.lines) {
    auto reply = json::parse(line);
    ASSERT_TRUE(reply) << line;
    auto id = json::root(*reply).find("id"), result = json::root(*reply).find("result");
    ASSERT_TRUE(id && result) << line;
    if (id->raw() == "2") plain = result->string();
    if (id->raw() == "3") sealed = result->string();
  }
  auto doc = read_backup(plain);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->church_name, "Grace");
  ASSERT_TRUE(read_envelope(sealed));

  // The same import is sent before and after the unlock: the first must be refused and the second
  // accepted. The sealed document is then merged over the restored data, once with the right
  // password and once with a wrong one.
  auto second = testutil::run_rpc(
      {"--db", b},
      R"({"id":1,"cmd":"import_backup","args":)" + import_args(plain, true) + "}\n" +
          R"({"id":2,"cmd":"unlock_session","args":{"adminPin":"654321"}})"
          "\n" +
          R"({"id":3,"cmd":"import_backup","args":)" + import_args(plain, true) + "}\n" +
          R"({"id":4,"cmd":"import_backup_encrypted","args":{"backupJson":)" + json_quote(sealed) +
          R"(,"password":"long enough","replace":false}})"
          "\n" +
          R"({"id":5,"cmd":"import_backup_encrypted","args":{"backupJson":)" + json_quote(sealed) +
          R"(,"password":"wrong password","replace":false}})"
          "\n");
  ASSERT_EQ(second.status, 0) << second.err;
  std::vector<std::string> want = {
      R"({"id":1,"error":"Unlock with admin PIN to import."})",
      R"({"id":2,"result":null})",
      R"({"id":3,"result":null})",
      R"({"id":4,"result":null})",
      R"({"id":5,"error":"Decryption failed — wrong password or corrupted file."})",
  };
  // Compares whole lines, so the order of the replies and their exact text both count.
  EXPECT_EQ(second.lines, want);
  // This is the password sent with request 5; it must not turn up in the program's error output.
  EXPECT_EQ(second.err.find("wrong password"), std::string::npos);
}

// Another connection (another process, as it were) holds the write lock for
// a moment. A restore, replacing or merging, waits for it (the busy timeout)
// instead of failing at once with "database is locked".
TEST_F(BackupTest, RestoreWaitsOutAnotherWritersBriefLock) {
  seed(s);
  testutil::open_session(s);
  const std::string text = exported(s);
  for (bool replace : {true, false}) {
    // A second connection to the same database file, opened anew for each kind of restore.
    auto other = db::open((dir.path / "church.sqlite").string());
    ASSERT_TRUE(other) << other.error();
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first
    // write, and the restore would find nothing in its way.
    ASSERT_TRUE(db::exec(*other, "BEGIN IMMEDIATE")) << "the other writer's lock";
    // The thread uses the connection by reference, so it must be joined before that goes out of
    // scope.
    std::thread holder([&other] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      (void)db::exec(*other, "COMMIT");
    });
    // The reply is kept and checked only after the join. An assertion that left the test while the
    // thread was still joinable would end the whole process, as std::thread's destructor calls
    // std::terminate.
    std::string reply = ok(s, "import_backup", import_args(text, replace));
    holder.join();
    EXPECT_EQ(reply, "null") << (replace ? "replace" : "merge");
    EXPECT_EQ(query_text(s, "SELECT COUNT(*) FROM contributions"), "3");
  }
}

}  // namespace
}  // namespace backup
