// The records a backup carries beside its six tables: the schema's tables
// all accounted for, every record kind round trips (plain, sealed, through
// files), documents without the section restore as before, a reader of the
// first version still restores the six tables of a new document, and a
// carried record cannot be changed, moved or added to unseen.
#include "backup/carried_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
#include "backup/ledger_tables.h"
#include "lib/crypto.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"

namespace backup {
namespace {

using testutil::err;
using testutil::ok;
using testutil::query_text;

// What stays out of every backup, and why. A table of the ledger that is in
// neither the six tables of the document nor the carried registry must be
// named here.
struct StaysOut {
  // The test compares only the table name; the reason is there for whoever edits the list.
  std::string_view table, why;
};
constexpr StaysOut kStaysOut[] = {
    {"schema_migrations", "each installation records the schema versions it applied itself"},
    {"church_profile",
     "holds the hash of this installation's administrator PIN; the church's name travels in the "
     "document's header"},
    {"batch_drafts", "batches still being typed on this machine, not yet records of the ledger"},
    {"pledge_paid", "derived from the gifts by triggers, which keep it whoever writes the gifts"},
    {"member_giving",
     "each member's lifetime total, derived from the gifts by triggers, which keep it "
     "whoever writes the gifts"},
};

// A failed ASSERT returns from this helper alone. The calling test is marked as failed but carries
// on with its next line.
void exec(AppState& s, const std::string& sql) {
  auto r = db::exec(s.db.value, sql.c_str());
  ASSERT_TRUE(r) << r.error() << "\n" << sql;
}

std::vector<std::string> column(AppState& s, const std::string& sql) {
  return testutil::query_column(s.db.value, sql);
}

// Checks both directions. First it starts from the schema and looks for tables and columns that
// nothing accounts for, so a migration that adds one fails here until somebody decides about it.
// Then it starts from the registry and looks for columns that the schema lacks or declares
// differently.
TEST(CarriedSchemaTest, EveryTableAndColumnIsCarriedOrStaysOutForAReason) {
  testutil::TempDir dir;
  auto s = testutil::open_ledger(dir);
  std::span<const CarriedTable> reg = carried_tables();
  std::vector<std::string> unaccounted;
  for (const std::string& table :
       column(*s,
              "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
              "'\\' ORDER BY name")) {
    bool stays_out = std::any_of(std::begin(kStaysOut), std::end(kStaysOut),
                                 [&](const StaysOut& o) { return o.table == table; });
    // Gathers names from both sources, because one of the six tables may have its first columns in
    // the document's data and later ones in an AddedColumns entry.
    std::set<std::string_view> carried_columns;
    for (int t = 0; t < kTableCount; ++t)
      if (kTableKeys[t] == table)
        for (std::string_view c : table_keys(static_cast<Table>(t))) carried_columns.insert(c);
    for (const CarriedTable& e : reg)
      if (e.table == table)
        for (const CarriedColumn& c : e.all) carried_columns.insert(c.name);
    // A table on the list must have no carried column at all. Being in both places would make the
    // stated reason untrue.
    EXPECT_FALSE(stays_out && !carried_columns.empty()) << table << " is both carried and left out";
    if (stays_out) continue;
    for (const std::string& c : column(*s, "SELECT name FROM pragma_table_info('" + table + "')"))
      if (!carried_columns.contains(c)) unaccounted.push_back(table + "." + c);
  }
  EXPECT_TRUE(unaccounted.empty())
      << "Neither in the document's six tables, nor in the carried registry (backup/carried_tables.cpp), "
         "nor on the list of what stays out of backups (with its reason): "
      << testing::PrintToString(unaccounted);

  // And each carried column is one of the schema's, with its nullability and
  // (for an added column) its default.
  for (const CarriedTable& e : reg) {
    for (const CarriedColumn& c : e.all) {
      std::string where =
          "FROM pragma_table_info('" + std::string(e.table) + "') WHERE name = '" + std::string(c.name) + "'";
      // An ASSERT, since the queries below read the single row that this one proves to exist.
      ASSERT_EQ(query_text(*s, "SELECT COUNT(*) " + where), "1") << e.key << "." << c.name;
      bool nullable = c.type == CarriedType::OptText || c.type == CarriedType::OptInteger;
      // SQLite reports notnull = 0 for a primary key declared without NOT NULL, so key columns are
      // ruled out through pk. The name is quoted because NOTNULL is also an SQL operator.
      bool schema_nullable = query_text(*s, "SELECT \"notnull\" = 0 AND pk = 0 " + where) == "1";
      EXPECT_EQ(nullable, schema_nullable) << e.key << "." << c.name;
      if (e.kind == CarriedKind::AddedColumns && c.name != "id") {
        // dflt_value is the default as SQL text, quotes included, so an empty text default reads
        // as two quote marks. It is NULL for a column without a DEFAULT, which IFNULL turns into
        // the word NULL, as default_sql spells it.
        EXPECT_EQ(query_text(*s, "SELECT IFNULL(dflt_value, 'NULL') " + where), c.default_sql)
            << e.key << "." << c.name;
      }
    }
  }
}

// A ledger with a record of every kind, written with plain SQL so that the
// test does not lean on the code it checks.
void fill_everything(AppState& s) {
  // Parents are inserted before the rows that refer to them. The posted_at of batch-1 equals the
  // created_at of gift c1 to the character; otherwise the entry's after_restore statement would
  // delete the mark and the round trips would fail. The memo, the address and the audit details
  // hold quotes, line breaks and non-ASCII letters to exercise the escaping.
  exec(s, R"SQL(
INSERT INTO church_profile VALUES (1, 'Grace Chapel', 'hash', '2024-01-01T00:00:00+00:00');
INSERT INTO households VALUES ('h1', 'Lee', '2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00.125+00:00');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', 'ann@example.org', NULL, 1, 'c', 'u'),
                           ('m2', NULL, 'Bob', 'Stone', NULL, '555-0100', 0, 'c', 'u');
INSERT INTO funds VALUES ('fund_roof', 'Roof', 5);
INSERT INTO pledges VALUES ('p1', 'm1', 'fund_roof', 'Roof 2024', 100000, '2024-01-01', NULL, 'c', 'u');
INSERT INTO contributions VALUES
  ('c1', 'm1', 'fund_roof', 'p1', 2500, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL,
   '2024-05-01T10:00:00.5+00:00', '2024-05-01T10:00:00.5+00:00'),
  ('c2', 'm2', 'fund_tithe', NULL, 1000, '2024-05-02', 'CHECK', 'a "memo"' || char(10) || 'Grüße', 'VOIDED',
   '2024-05-03T00:00:00+00:00', 'typo', 'c', 'u');
INSERT INTO contribution_audit VALUES ('a1', 'c1', 'CREATE', 'admin', '{"amount_cents":2500}', 'c'),
                                      ('a2', 'c2', 'VOID', 'admin', '{"reason":"typo"}', 'c');
INSERT INTO statement_settings VALUES (1, '1 Church Road' || char(10) || 'Springfield', 'Thank you.', 'Pastor Lee');
INSERT INTO ledger_settings VALUES ('format.date', 'dmy'), ('lock.idle_minutes', '15'),
                                   ('local.backup_folder', '/media/usb');
INSERT INTO backup_import_log VALUES ('log1', 'online-json', 'abc123', 'org-42', '2024-02-01T00:00:00+00:00',
                                      '{"actual_total":0}'),
                                     ('log2', 'online-json', 'def456', NULL, '2024-03-01T00:00:00+00:00', '{}');
INSERT INTO contribution_batches VALUES ('batch-1', 1, '2024-05-01T10:00:00.5+00:00');
INSERT INTO batch_drafts VALUES ('draft-1', '{"rows":[]}', '2024-06-01T00:00:00+00:00');
)SQL");
}

// Every table of the ledger file but those a backup leaves out on purpose
// (the drafts, the schema's versions, the church profile) and the settings
// of one machine, row by row.
std::string restored_part(AppState& s) {
  // Cuts the text dump into one part per table, each beginning with a line "== name", and joins
  // the parts that a backup should reproduce. Two ledgers can then be compared as plain strings.
  std::string d = testutil::dump(s.db.value), out;
  for (const std::string& t :
       column(s, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    if (t == "batch_drafts" || t == "schema_migrations" || t == "church_profile") continue;
    size_t from = d.find("== " + t + "\n");
    size_t to = d.find("\n== ", from);
    // The part runs up to the next heading, and the + 1 keeps the line break that ends its last
    // row. The last table has no heading after it, so its part runs to the end of the dump.
    std::string part = d.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
    std::string kept;
    for (size_t at = 0; at < part.size();) {
      size_t end = part.find('\n', at);
      std::string line = part.substr(at, end - at + 1);
      // Tests for position 0, not for a match anywhere: a row is dropped if its first cell begins
      // with "local.", not if some later value happens to contain that text.
      if (line.find("3:local.") != 0) kept += line;
      at = end + 1;
    }
    out += kept;
  }
  return out;
}

// The document is itself JSON, so it is quoted into a string inside the JSON arguments.
std::string import_args(const std::string& text, bool replace) {
  return "{\"backupJson\":" + json_quote(text) + ",\"replace\":" + (replace ? "true" : "false") + "}";
}

// The export commands answer with the document as a JSON string. Any other reply gives an empty
// text, which makes the checks that follow fail.
std::string reply_text(const std::string& reply) {
  auto doc = json::parse(reply);
  return doc && json::root(*doc).is_string() ? json::root(*doc).string() : "";
}

// Ledger a is the source and b the target. The folders are declared before the ledgers, so they
// are destroyed after them and each database is closed while its folder still exists.
struct Ledgers : ::testing::Test {
  testutil::TempDir dir_a, dir_b;
  std::unique_ptr<AppState> a = testutil::open_ledger(dir_a);
  std::unique_ptr<AppState> b = testutil::open_ledger(dir_b);

  void SetUp() override {
    fill_everything(*a);
    testutil::open_session(*b);
    // These rows differ from those of a on purpose. The address and format.date collide with a's
    // keys, so a restore must overwrite them, while the local setting and the draft must survive
    // it.
    exec(*b, R"SQL(
INSERT INTO ledger_settings VALUES ('local.backup_folder', '/home/b/backups'), ('format.date', 'ymd');
INSERT INTO batch_drafts VALUES ('draft-b', '{}', 'x');
INSERT INTO statement_settings VALUES (1, 'Other address', 'Other thanks', 'Other closing');
)SQL");
  }
};

// Every way a backup is written and read back: the text commands and the
// files, plain and sealed.
TEST_F(Ledgers, EveryRecordKindRoundTripsIntoAFreshLedger) {
  const std::string password = "correct horse";
  struct Way {
    const char* name;
    std::function<void()> run;
  };
  const std::filesystem::path file = dir_a.path / "backup.json";
  const Way ways[] = {
      {"text, plain",
       [&] { ok(*b, "import_backup", import_args(reply_text(ok(*a, "export_backup")), true)); }},
      {"text, sealed",
       [&] {
         std::string sealed =
             reply_text(ok(*a, "export_backup_encrypted", R"({"password":"correct horse"})"));
         ok(*b, "import_backup_encrypted",
            "{\"backupJson\":" + json_quote(sealed) + ",\"password\":\"correct horse\",\"replace\":true}");
       }},
      {"file, plain",
       [&] {
         // The ASSERT leaves only this lambda, so after a failed export the comparison below still
         // runs and reports its own difference.
         ASSERT_TRUE(export_backup_file(a->db.value, file, std::nullopt));
         auto r = restore_backup_file(b->db.value, file, std::nullopt, true);
         ASSERT_TRUE(r) << r.error();
       }},
      {"file, sealed",
       [&] {
         ASSERT_TRUE(export_backup_file(a->db.value, file, password));
         auto r = restore_backup_file(b->db.value, file, password, true);
         ASSERT_TRUE(r) << r.error();
       }},
  };
  // Taken once, before the loop: the four ways export from a but never write to its records.
  const std::string want = restored_part(*a);
  for (const Way& w : ways) {
    // From the second way on, b already equals a. Without a change made here, a restore that did
    // nothing would pass.
    SCOPED_TRACE(w.name);
    // b starts from records of its own each time.
    exec(*b, "UPDATE statement_settings SET closing = 'changed'; DELETE FROM contribution_batches;");
    w.run();
    EXPECT_EQ(restored_part(*b), want);
    // What belongs to b's machine and b's desk stays.
    EXPECT_EQ(query_text(*b, "SELECT value FROM ledger_settings WHERE key = 'local.backup_folder'"),
              "/home/b/backups");
    EXPECT_EQ(query_text(*b, "SELECT id FROM batch_drafts"), "draft-b");
    // Ledger a does have a church_profile row, so 0 shows that the restore did not bring it over.
    EXPECT_EQ(query_text(*b, "SELECT COUNT(*) FROM church_profile"), "0");
  }
  // The mark travelled with its batch: the batch cannot be posted twice.
  EXPECT_EQ(query_text(*b, "SELECT id FROM contribution_batches"), "batch-1");
}

TEST_F(Ledgers, TheSectionStandsAfterTheDataInTheRegistrysOrder) {
  std::string text = reply_text(ok(*a, "export_backup"));
  // The line break and the exact indent make these match the top-level keys, not the same words
  // deeper in the document or inside a value.
  size_t data = text.find("\n  \"data\": {"), carried = text.find("\n  \"carried\": {");
  ASSERT_NE(data, std::string::npos);
  ASSERT_NE(carried, std::string::npos);
  EXPECT_LT(data, carried);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  size_t last = carried;
  for (const CarriedTable& t : carried_tables()) {
    size_t at = text.find("\n      \"" + std::string(t.key) + "\": [", carried);
    // This check is needed beside the next one: npos is the largest size_t, so a missing key would
    // pass as standing after the last.
    EXPECT_NE(at, std::string::npos) << t.key;
    EXPECT_GT(at, last) << t.key;
    last = at;
  }
  // Only what travels: not the machine's own settings.
  EXPECT_EQ(text.find("local."), std::string::npos);
  auto doc = read_backup(text);
  ASSERT_TRUE(doc && doc->carried) << (doc ? "no section" : doc.error());
  EXPECT_EQ(doc->carried->version, 1u);
  // The section's checksum takes in the data's checksum, so it is recomputed here from both parts
  // as they were read back.
  EXPECT_EQ(doc->carried->checksum_sha256, checksum_for_carried(*doc->carried, doc->checksum_sha256));
  EXPECT_EQ(write_backup(*doc), text);  // the streamed export is the indented form
}

// The compact text the section's checksum covers, written out by hand for a
// small section, so that the layout is pinned by something other than the
// writer itself.
TEST(CarriedChecksumTest, CoversTheCompactFormBoundToTheDataChecksum) {
  // The tables are added in another order than the registry's, while the expected text below has
  // statement_settings first. The checksum must therefore follow the registry's order, not the
  // section's. An entry that the section lacks, here contribution_batches, does not appear in the
  // text at all.
  CarriedSection c;
  // A value is written as null flag, integer, text. The quote and the line break in this one check
  // that the compact form escapes them.
  c.tables.push_back({"ledger_settings", {{{false, 0, "format.date"}, {false, 0, "d\"m\ny"}}}});
  c.tables.push_back({"statement_settings",
                      {{{false, 1, ""}, {false, 0, "Road"}, {false, 0, "Thanks"}, {false, 0, "Amen"}}}});
  c.tables.push_back({"backup_import_log",
                      {{{false, 0, "l"},
                        {false, 0, "k"},
                        {false, 0, "h"},
                        {true, 0, ""},
                        {false, 0, "t"},
                        {false, 0, "{}"}}}});
  // Has the length of a SHA-256 in hex. It goes into the text as it stands, so its content is
  // free.
  const std::string data = std::string(64, 'a');
  const std::string compact =
      R"({"tables":{"statement_settings":[{"id":1,"address":"Road","acknowledgment":"Thanks","closing":"Amen"}],)"
      R"("ledger_settings":[{"key":"format.date","value":"d\"m\ny"}],)"
      R"("backup_import_log":[{"id":"l","source_kind":"k","source_hash":"h","source_org_id":null,)"
      R"("imported_at":"t","summary_json":"{}"}]},"version":1,"data_checksum_sha256":")" +
      data + R"("})";
  EXPECT_EQ(checksum_for_carried(c, data), sha256_hex(compact));
  // The same rows beside other data must give another sum; this is what ties a section to its own
  // document.
  EXPECT_NE(checksum_for_carried(c, std::string(64, 'b')), checksum_for_carried(c, data));
  CarriedSection later = c;
  // The version is part of the covered text too, so it cannot be altered on its own.
  later.version = 2;
  EXPECT_NE(checksum_for_carried(later, data), checksum_for_carried(c, data));
}

TEST_F(Ledgers, MergeOverwritesByKeyAndKeepsTheRest) {
  // Sets up one case for each outcome of a merge. The setting only.b and the entry log9 have no
  // counterpart in the document and must stay. The entry log-other-id has the hash abc123 of a's
  // log1, so it collides on the unique column. Batch-b has a gift created at 'tb', its own
  // posted_at, so the clean-up after the restore keeps its mark.
  exec(*b, R"SQL(
INSERT INTO members VALUES ('m-b', NULL, 'Bea', 'B', NULL, NULL, 1, 'c', 'u');
INSERT INTO ledger_settings VALUES ('only.b', 'kept');
INSERT INTO backup_import_log VALUES ('log9', 'online-json', 'zzz', NULL, 't', '{}'),
                                     ('log-other-id', 'online-json', 'abc123', 'org-42', 'earlier', '{}');
INSERT INTO contributions VALUES ('cb', 'm-b', 'fund_tithe', NULL, 5, '2024-01-01', 'CASH', NULL, 'POSTED', NULL,
                                  NULL, 'tb', 'tb');
INSERT INTO contribution_batches VALUES ('batch-b', 1, 'tb');
)SQL");
  // The false at the end asks for a merge instead of a replacement.
  ok(*b, "import_backup", import_args(reply_text(ok(*a, "export_backup")), false));
  EXPECT_EQ(query_text(*b,
                       "SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM ledger_settings "
                       "ORDER BY key)"),
            "format.date=dmy local.backup_folder=/home/b/backups lock.idle_minutes=15 only.b=kept");
  // Both ledgers hold this record under id 1, so the document's values overwrite the stored ones
  // in place.
  EXPECT_EQ(query_text(*b, "SELECT address FROM statement_settings"), "1 Church Road\nSpringfield");
  // The same export recorded under another id stays as stored; the others come in.
  EXPECT_EQ(
      query_text(*b, "SELECT group_concat(id, ' ') FROM (SELECT id FROM backup_import_log ORDER BY id)"),
      "log-other-id log2 log9");
  EXPECT_EQ(
      query_text(*b, "SELECT group_concat(id, ' ') FROM (SELECT id FROM contribution_batches ORDER BY id)"),
      "batch-1 batch-b");
}

// A document as every earlier version wrote it: no carried section.
std::string without_section(const std::string& text) {
  auto doc = read_backup(text);
  EXPECT_TRUE(doc) << doc.error();
  // With the section unset, write_backup() must leave out its key altogether; the next test looks
  // for the word in the text to make sure.
  doc->carried.reset();
  return write_backup(*doc);
}

TEST_F(Ledgers, ADocumentWithoutTheSectionLeavesTheCarriedRecordsAsTheyAre) {
  const std::string v1 = without_section(reply_text(ok(*a, "export_backup")));
  ASSERT_EQ(v1.find("carried"), std::string::npos);
  exec(*b, "INSERT INTO backup_import_log VALUES ('log-b', 'online-json', 'bbb', NULL, 't', '{}')");
  // The replacing restore is the harder case, as it empties the six tables. It must still not
  // touch the carried ones, because the document says nothing about them.
  for (bool replace : {true, false}) {
    ok(*b, "import_backup", import_args(v1, replace));
    EXPECT_EQ(query_text(*b, "SELECT address FROM statement_settings"), "Other address");
    EXPECT_EQ(query_text(*b, "SELECT group_concat(key, ' ') FROM ledger_settings"),
              "format.date local.backup_folder");
    EXPECT_EQ(query_text(*b, "SELECT value FROM ledger_settings WHERE key = 'format.date'"), "ymd");
    EXPECT_EQ(query_text(*b, "SELECT group_concat(id) FROM backup_import_log"), "log-b");
    // Ledger b had no gifts, so 2 proves that the six tables were restored and the unchanged
    // values above are not the result of a refused import.
    EXPECT_EQ(query_text(*b, "SELECT COUNT(*) FROM contributions"), "2");
  }
}

// A reader that knows only the first version of the document: its keys, the
// six tables and their columns, the compact form of their checksum. It is
// written here from the format's description, independently of the backup
// module, and ignores every other key, as that version's rules say.
struct OldReader {
  // The arrays have room for the 13 columns of contributions; shorter lists are filled up with
  // null pointers, where restore() stops. Tables and columns stand in the order of the checksum's
  // text, with parents before children for the inserts. A column added to the schema later does
  // not belong here, since this reader must keep to the first version.
  static constexpr std::pair<const char*, std::array<const char*, 13>> kTables[] = {
      {"households", {"id", "name", "created_at", "updated_at"}},
      {"members",
       {"id", "household_id", "first_name", "last_name", "email", "phone", "active", "created_at",
        "updated_at"}},
      {"funds", {"id", "name", "sort_order"}},
      {"pledges",
       {"id", "member_id", "fund_id", "label", "target_cents", "start_date", "end_date", "created_at",
        "updated_at"}},
      {"contributions",
       {"id", "member_id", "fund_id", "pledge_id", "amount_cents", "gift_date", "method", "memo", "status",
        "voided_at", "void_reason", "created_at", "updated_at"}},
      {"contribution_audit", {"id", "contribution_id", "action", "actor", "detail_json", "created_at"}},
  };

  static void escape(std::string& out, const std::string& s) {
    out += '"';
    // The unsigned type matters: as signed chars, the bytes of letters such as those in the memo
    // would be negative, pass the test for less than 0x20 and be escaped as control characters.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }

  // Checks the document and writes its six tables into `d` (replacing).
  static std::string restore(const std::string& text, db::Db& d) {
    // Returns an empty text on success, otherwise the name of the check that failed or the error's
    // message. One pass over the rows builds both the text to hash and the SQL to run, and the SQL
    // is not run before the hash agrees.
    auto doc = json::parse(text);
    if (!doc) return doc.error();
    json::Value root = json::root(*doc);
    if (root.find("format")->string() != "shepherdfolio-desktop-backup") return "format";
    if (root.find("version")->integer() != 1) return "version";
    json::Value data = *root.find("data");
    std::string compact = "{";
    // Children are deleted before the rows they refer to. Funds are not deleted, which is why
    // their inserts further down use OR IGNORE: a fund that the ledger already has is skipped.
    std::string sql =
        "DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM pledges; "
        "DELETE FROM members; DELETE FROM households;";
    for (const auto& [table, cols] : kTables) {
      // The text starts as a single brace, so a size above 1 means that a table has been written
      // and a comma is due.
      compact += std::string(compact.size() > 1 ? "," : "") + "\"" + table + "\":[";
      bool first_row = true;
      for (json::Value row : data.find(table)->elements()) {
        compact += first_row ? "{" : ",{";
        first_row = false;
        std::string names, values;
        // Ends at 13 columns or at the first null pointer, whichever comes first.
        for (size_t i = 0; i < cols.size() && cols[i]; ++i) {
          auto v = row.find(cols[i]);
          compact += std::string(i ? "," : "") + "\"" + cols[i] + "\":";
          std::string value;
          // A key missing from the row counts as null, both in the hashed text and in the SQL.
          if (!v || v->is_null()) {
            compact += "null";
            value = "NULL";
          } else if (v->is_string()) {
            escape(compact, v->string());
            value = "'";
            // Doubles each single quote, as SQL text literals require.
            for (char c : v->string()) value += c == '\'' ? std::string("''") : std::string(1, c);
            value += "'";
          } else if (v->is_bool()) {
            // The two forms differ: the hashed text has true or false as in the document, while
            // the column stores 1 or 0.
            compact += v->boolean() ? "true" : "false";
            value = v->boolean() ? "1" : "0";
          } else {
            // Uses the number as it is written in the document, so that reformatting cannot change
            // the hash.
            compact += v->raw();
            value = v->raw();
          }
          names += std::string(i ? ", " : "") + cols[i];
          values += std::string(i ? ", " : "") + value;
        }
        compact += "}";
        sql += std::string(table == std::string("funds") ? " INSERT OR IGNORE INTO " : " INSERT INTO ") +
               table + " (" + names + ") VALUES (" + values + ");";
      }
      compact += "]";
    }
    compact += "}";
    // Compared before anything is written, so a document that fails here leaves the database as it
    // was.
    if (sha256_hex(compact) != root.find("checksum_sha256")->string()) return "checksum";
    if (auto r = db::exec(d, ("BEGIN; " + sql + " COMMIT;").c_str()); !r) return r.error().message;
    return "";
  }
};

// The rows of one table of the ledger, as testutil::dump shows them.
std::string rows_of(AppState& s, std::string_view table) {
  // Cuts the dump as restored_part() does, but for one table and without dropping any rows.
  std::string d = testutil::dump(s.db.value);
  size_t from = d.find("== " + std::string(table) + "\n");
  size_t to = d.find("\n== ", from);
  return d.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

TEST_F(Ledgers, AReaderOfTheFirstVersionRestoresTheSixTablesOfANewDocument) {
  const std::string text = reply_text(ok(*a, "export_backup"));
  ASSERT_NE(text.find("\"carried\""), std::string::npos);
  EXPECT_EQ(OldReader::restore(text, b->db.value), "");
  // The columns of all six tables are compared, funds included: fund_roof must have arrived from
  // the document beside the funds that b already had.
  for (std::string_view t : kTableKeys) EXPECT_EQ(rows_of(*b, t), rows_of(*a, t));
  // And it refuses the same document with one amount changed.
  std::string changed = text;
  // The pattern is 20 characters long: 14 for the quoted name, 2 for the colon and space, 4 for
  // the amount. The copy in the audit details is escaped and has no space, so it does not match.
  changed.replace(changed.find("\"amount_cents\": 2500"), 20, "\"amount_cents\": 2501");
  EXPECT_EQ(OldReader::restore(changed, b->db.value), "checksum");
}

// ---- a changed, moved, later or damaged section

// Mutates one value of a carried row so that it differs, keeping its type.
void mutate(CarriedValue& v, CarriedType type) {
  // Keeping the type is essential: a value of another type could be refused for that reason, and
  // the test would no longer show that the checksum caught the change. A nullable value changes by
  // switching between null and not null.
  switch (type) {
    case CarriedType::Text: v.text += "x"; break;
    case CarriedType::OptText:
      if (v.null) {
        v.null = false;
        v.text = "x";
      } else {
        v.null = true;
      }
      break;
    case CarriedType::Integer: v.integer += 1; break;
    case CarriedType::OptInteger: v.null = !v.null; break;
    case CarriedType::Boolean: v.integer = !v.integer; break;
  }
}

TEST_F(Ledgers, AChangedMovedOrAddedCarriedRecordIsRefusedAndNothingWritten) {
  const std::string good = reply_text(ok(*a, "export_backup"));
  auto doc = read_backup(good);
  ASSERT_TRUE(doc && doc->carried);
  // One dump serves for all the cases, since each of them must leave b exactly like this.
  const std::string before = testutil::dump(b->db.value);
  const std::string kMismatch = "Backup checksum mismatch — file may be corrupted.";
  struct Case {
    std::string name, text;
  };
  std::vector<Case> cases;
  std::span<const CarriedTable> reg = carried_tables();
  // The loops below use one index for both lists, so they must have the same length.
  ASSERT_EQ(doc->carried->tables.size(), reg.size());
  for (size_t e = 0; e < reg.size(); ++e) {
    const std::vector<CarriedRow>& rows = doc->carried->tables[e].rows;
    ASSERT_FALSE(rows.empty()) << reg[e].key << ": the test ledger must hold a row of every kind";
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < reg[e].all.size(); ++c) {
        // The copy keeps the checksum read from the good document, so after the change the section
        // and its checksum no longer agree.
        DesktopBackup d = *doc;
        mutate(d.carried->tables[e].rows[r][c], reg[e].all[c].type);
        cases.push_back(
            {std::string(reg[e].key) + " row " + std::to_string(r) + " " + std::string(reg[e].all[c].name),
             write_backup(d)});
      }
    }
    DesktopBackup removed = *doc;
    removed.carried->tables[e].rows.pop_back();
    cases.push_back({std::string(reg[e].key) + ": a row removed", write_backup(removed)});
    DesktopBackup added = *doc;
    // A copy of the first row with another key, so that what is refused is an additional record
    // and not a repeated one.
    CarriedRow extra = rows.front();
    mutate(extra[0], reg[e].all[0].type);
    added.carried->tables[e].rows.push_back(extra);
    cases.push_back({std::string(reg[e].key) + ": a row added", write_backup(added)});
    DesktopBackup without = *doc;
    // Removes the whole entry, not just its rows. A missing entry is allowed in itself, as from a
    // backup made before the entry existed, so only the checksum can tell that it was taken out.
    without.carried->tables.erase(without.carried->tables.begin() + static_cast<long>(e));
    cases.push_back({std::string(reg[e].key) + ": left out", write_backup(without)});
  }
  // A section taken from another ledger's document, with its own checksum.
  auto other = read_backup(reply_text(ok(*b, "export_backup")));
  ASSERT_TRUE(other && other->carried);
  DesktopBackup moved = *doc;
  // This section is intact and agrees with its own checksum, but that was computed with the data
  // checksum of b's document and so does not fit the data of a.
  moved.carried = other->carried;
  cases.push_back({"the section of another document", write_backup(moved)});

  for (const Case& c : cases) {
    for (bool replace : {true, false}) {
      // Changing the id of statement_settings to 2 also breaks that entry's rule, yet the mismatch
      // must be what is reported. The checksum therefore has to be verified before the rules.
      EXPECT_EQ(err(*b, "import_backup", import_args(c.text, replace)), kMismatch) << c.name;
      EXPECT_EQ(testutil::dump(b->db.value), before) << c.name;
    }
  }
  // Guards against loops that quietly do nothing. With the rows above there are 36 cases: 23
  // changed values (4 + 4 + 12 + 3), three more for each of the four entries, and the moved
  // section.
  EXPECT_GT(cases.size(), 30u);
}

TEST_F(Ledgers, ALaterOrDamagedSectionIsRefusedWhole) {
  const std::string good = reply_text(ok(*a, "export_backup"));
  const std::string before = testutil::dump(b->db.value);
  // Replaces the first match only. A pattern that is not found fails the test, since the unedited
  // document would otherwise be imported without complaint.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::string later =
      "This backup was written by a later version of ShepherdFolio and holds records that this version "
      "cannot "
      "restore. Update ShepherdFolio to restore it.";
  auto later_with = [](const std::string& what) {
    return "This backup was written by a later version of ShepherdFolio and holds records (" + what +
           ") that this version cannot restore. Update ShepherdFolio to restore it.";
  };
  // Includes the key and the indent, so that the edit hits the section's version and not the
  // document's own, which stands under the same name.
  const std::string section = "\"carried\": {\n    \"version\": 1,";
  size_t cut = good.find("\"contribution_batches\"");
  ASSERT_NE(cut, std::string::npos);
  struct Case {
    std::string name, text, message;
  };
  // The edits leave the old checksums in place, so these messages also show that a later version,
  // unknown names and wrong types are reported ahead of a mismatch. In the case "not an object"
  // the old object moves under the key x, which keeps the text valid JSON. Its column 14 is the
  // opening bracket: 2 spaces, 9 characters of quoted key, a colon and a space come before it.
  const Case cases[] = {
      {"a later version", edit(section, "\"carried\": {\n    \"version\": 2,"), later},
      {"a record kind of a later version", edit("\"tables\": {", "\"tables\": {\"deposits\": [],"),
       later_with("deposits")},
      {"a column of a later version",
       edit("\"closing\": \"Pastor Lee\"", "\"closing\": \"Pastor Lee\", \"footer\": \"\""),
       later_with("statement_settings.footer")},
      {"version 0", edit(section, "\"carried\": {\n    \"version\": 0,"), "Unsupported backup version."},
      {"truncated in the section", good.substr(0, cut), json::parse(good.substr(0, cut)).error()},
      {"truncated at its end", good.substr(0, good.size() - 2),
       json::parse(good.substr(0, good.size() - 2)).error()},
      {"not an object", edit(section, "\"carried\": [], \"x\": {\n    \"version\": 1,"),
       "invalid type: sequence, expected struct CarriedRecords at line " +
           std::to_string(json::position_of(good, good.find("\"carried\"")).line) + " column 14"},
      {"a value of the wrong type", edit("\"gift_count\": 1", "\"gift_count\": \"1\""), ""},
  };
  for (const Case& c : cases) {
    for (bool replace : {true, false}) {
      std::string message = err(*b, "import_backup", import_args(c.text, replace));
      // An empty message marks the case whose full wording is not fixed here; for that one, only
      // the part naming the wrong type is looked for.
      if (!c.message.empty())
        EXPECT_EQ(message, c.message) << c.name;
      else
        EXPECT_NE(message.find("invalid type: string \"1\", expected i64"), std::string::npos) << message;
      EXPECT_EQ(testutil::dump(b->db.value), before) << c.name;
    }
  }
}

// ---- columns added to the six tables

struct AddedColumns : Ledgers {
  // The scope holds a view of this vector. Declared first, the vector is destroyed last, and it
  // must not grow once the scope is set.
  std::vector<CarriedTable> reg;
  std::optional<ScopedCarriedTables> scope;

  void SetUp() override {
    Ledgers::SetUp();
    // Both ledgers need the new columns, because the export reads them from a and the restore
    // writes them to b.
    for (AppState* s : {a.get(), b.get()})
      exec(*s, R"SQL(
ALTER TABLE members ADD COLUMN envelope_number TEXT;
ALTER TABLE members ADD COLUMN statement_copies INTEGER NOT NULL DEFAULT 1;
ALTER TABLE contributions ADD COLUMN check_number TEXT NOT NULL DEFAULT '';
)SQL");
    // The two test entries go after the program's own, so the tests find them at reg.size() - 2
    // and reg.size() - 1.
    reg.assign(program_carried_tables().begin(), program_carried_tables().end());
    reg.push_back(carried({.key = "members.added",
                           .kind = CarriedKind::AddedColumns,
                           .table = "members",
                           .record = "Member",
                           .columns = {{"envelope_number", CarriedType::OptText, "NULL"},
                                       {"statement_copies", CarriedType::Integer, "1"}}}));
    reg.push_back(carried({.key = "contributions.added",
                           .kind = CarriedKind::AddedColumns,
                           .table = "contributions",
                           .record = "Gift",
                           .columns = {{"check_number", CarriedType::Text, "''"}}}));
    scope.emplace(reg);
    // Moves one row of each table away from its defaults. Member m2 and gift c1 keep theirs and so
    // must not appear in the section.
    exec(*a,
         "UPDATE members SET envelope_number = 'E-7' WHERE id = 'm1';"
         "UPDATE contributions SET check_number = '1001' WHERE id = 'c2';");
  }
};

TEST_F(AddedColumns, OnlyRowsAwayFromTheDefaultsTravelAndComeBackOnTheirParents) {
  const std::string text = reply_text(ok(*a, "export_backup"));
  auto doc = read_backup(text);
  ASSERT_TRUE(doc && doc->carried);
  ASSERT_EQ(doc->carried->tables.size(), reg.size());
  // The row carries all its added columns, also statement_copies, which is still at its default of
  // 1. One column that differs is enough to take the row along.
  EXPECT_EQ(doc->carried->tables[reg.size() - 2].rows,
            (std::vector<CarriedRow>{{{false, 0, "m1"}, {false, 0, "E-7"}, {false, 1, ""}}}));
  EXPECT_EQ(doc->carried->tables[reg.size() - 1].rows,
            (std::vector<CarriedRow>{{{false, 0, "c2"}, {false, 0, "1001"}}}));
  EXPECT_EQ(write_backup(*doc), text);

  ok(*b, "import_backup", import_args(text, true));
  for (const char* t : {"members", "contributions"}) EXPECT_EQ(rows_of(*b, t), rows_of(*a, t)) << t;
}

TEST_F(AddedColumns, AMergeGivesTheDocumentsRowsTheirValuesAndLeavesTheRest) {
  const std::string text = reply_text(ok(*a, "export_backup"));
  // Member m2 is in the document too, but there it has no row of added values; m-b is not in the
  // document at all. Both start here with values away from the defaults.
  exec(*b, R"SQL(
INSERT INTO members VALUES ('m2', NULL, 'Bob', 'Stone', NULL, '555-0100', 0, 'c', 'u', 'E-9', 3),
                           ('m-b', NULL, 'Bea', 'B', NULL, NULL, 1, 'c', 'u', 'E-5', 2);
)SQL");
  ok(*b, "import_backup", import_args(without_section(text), false));
  // A document without the section carries none of these columns: they stay.
  EXPECT_EQ(query_text(*b, "SELECT envelope_number || '/' || statement_copies FROM members WHERE id = 'm2'"),
            "E-9/3");
  ok(*b, "import_backup", import_args(text, false));
  // Member m1 gets the document's values. Member m2 falls back from E-9/3 to the defaults, because
  // the document has the member but no values for it. Member m-b keeps E-5/2, as the merge does
  // not write that row.
  EXPECT_EQ(query_text(*b,
                       "SELECT group_concat(id || ':' || IFNULL(envelope_number, '-') || '/' || "
                       "statement_copies, ' ') FROM (SELECT * FROM members ORDER BY id)"),
            "m-b:E-5/2 m1:E-7/1 m2:-/1");
  EXPECT_EQ(query_text(*b,
                       "SELECT group_concat(id || ':' || check_number, ' ') FROM "
                       "(SELECT * FROM contributions ORDER BY id)"),
            "c1: c2:1001");
}

TEST_F(AddedColumns, ValuesForARecordTheBackupLacksAreRefused) {
  auto doc = read_backup(reply_text(ok(*a, "export_backup")));
  ASSERT_TRUE(doc && doc->carried);
  // No member has this id, neither in the document nor in b.
  doc->carried->tables[reg.size() - 2].rows.push_back(
      {{false, 0, "nobody"}, {false, 0, "E-1"}, {false, 1, ""}});
  // Recomputed so that the section passes its checksum and the refusal can only come from the
  // missing parent.
  doc->carried->checksum_sha256 = checksum_for_carried(*doc->carried, doc->checksum_sha256);
  const std::string before = testutil::dump(b->db.value);
  EXPECT_EQ(err(*b, "import_backup", import_args(write_backup(*doc), true)),
            "Member nobody: the backup holds values for this record but not the record itself.");
  // The import was a replacing one, so an unchanged dump shows that the deletions and inserts for
  // the six tables did not remain either.
  EXPECT_EQ(testutil::dump(b->db.value), before);
}

}  // namespace
}  // namespace backup
