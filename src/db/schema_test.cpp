/*
 * Runs the schema code against real SQLite files, each in a directory of its own, and reads the
 * result back through SQL as text. The Schema tests bring a new, half-made or version-1 file
 * through apply_migrations and then, where funds matter, ensure_default_funds, which needs the
 * funds table that version 1 creates. They then look at sqlite_master, the recorded versions and
 * the rows. The Database tests leave the ledger out and check how errors and column values come
 * back through the statement wrapper. No test calls ensure_query_indexes, so the tables and
 * indexes expected here are those of the versioned scripts alone.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "lib/test_util.h"

namespace {

// Returns one string per row, in query order. Numbers arrive as digits and an SQL NULL as the text
// "NULL", which is why the expected values below are all strings.
std::vector<std::string> column(db::Db& d, const std::string& sql) { return testutil::query_column(d, sql); }

// The tests declare the directory before the connection, so the connection is destroyed first and
// does not outlive the directory.
db::Db fresh(const testutil::TempDir& dir, const char* name = "t.sqlite") {
  auto d = db::open((dir.path / name).string());
  EXPECT_TRUE(d.has_value());
  // SQLite keeps this setting per connection, not in the file, so it has to be given after each
  // open. The refused deletes and the SET NULL links tested below depend on it.
  EXPECT_TRUE(db::exec(*d, "PRAGMA foreign_keys = ON;").has_value());
  return std::move(*d);
}

// In name order, because it is compared element by element with a query sorted by name. A table
// added to a versioned script must be put in its alphabetical place here.
const std::vector<std::string> kTables = {"backup_import_log", "church_profile", "contribution_audit",
                                          "contributions",     "funds",          "households",
                                          "members",           "pledges",        "schema_migrations"};

}  // namespace

TEST(Schema, NewFileGetsBothVersionsTablesIndexesAndFunds) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  EXPECT_EQ(column(d, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2"}));
  // regex_match must cover the whole string, so a stamp with fractions of a second or a zone
  // suffix fails. datetime('now') gives the accepted form, such as 2025-01-02 03:04:05.
  for (const auto& at : column(d, "SELECT applied_at FROM schema_migrations"))
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << at;
  EXPECT_EQ(column(d, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), kTables);
  // The name filter leaves out the sqlite_autoindex entries that SQLite makes by itself for TEXT
  // primary keys and the UNIQUE source_hash.
  EXPECT_EQ(
      column(d, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
      (std::vector<std::string>{"idx_contributions_date", "idx_contributions_member",
                                "idx_contributions_status", "idx_pledges_member"}));
  EXPECT_EQ(column(d, "SELECT id || '|' || name || '|' || sort_order FROM funds ORDER BY sort_order"),
            (std::vector<std::string>{"fund_tithe|Tithes|0", "fund_offering|Offerings|1",
                                      "fund_missions|Missions|2"}));
}

// Column order counts as well as the names: the INSERT statements in these tests give values by
// position, so a column moved in a script would shift them. A table that does not exist yields no
// rows and fails the comparison.
TEST(Schema, ColumnsAreExactlyTheLedgerLayout) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  auto cols = [&](const char* t) {
    return column(d, std::string("SELECT name FROM pragma_table_info('") + t + "')");
  };
  EXPECT_EQ(cols("members"),
            (std::vector<std::string>{"id", "household_id", "first_name", "last_name", "email", "phone",
                                      "active", "created_at", "updated_at"}));
  EXPECT_EQ(cols("contributions"),
            (std::vector<std::string>{"id", "member_id", "fund_id", "pledge_id", "amount_cents", "gift_date",
                                      "method", "memo", "status", "voided_at", "void_reason", "created_at",
                                      "updated_at"}));
  EXPECT_EQ(cols("pledges"),
            (std::vector<std::string>{"id", "member_id", "fund_id", "label", "target_cents", "start_date",
                                      "end_date", "created_at", "updated_at"}));
  EXPECT_EQ(cols("contribution_audit"), (std::vector<std::string>{"id", "contribution_id", "action", "actor",
                                                                  "detail_json", "created_at"}));
  EXPECT_EQ(cols("backup_import_log"),
            (std::vector<std::string>{"id", "source_kind", "source_hash", "source_org_id", "imported_at",
                                      "summary_json"}));
}

// On the second run the table exists, so version 1 is skipped, and the highest version is 2, so
// version 2 is too. Were either applied again, its version row would hit the primary key and
// apply_migrations would return an error. The three funds already there stop the seeding.
TEST(Schema, SecondRunChangesNothing) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  auto before = column(d, "SELECT version || applied_at FROM schema_migrations");
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  EXPECT_EQ(column(d, "SELECT version || applied_at FROM schema_migrations"), before);
  EXPECT_EQ(column(d, "SELECT COUNT(*) FROM funds"), std::vector<std::string>{"3"});
}

TEST(Schema, VersionOneFileGainsOnlyVersionTwo) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::exec(d, db::kVersion1Script).has_value());
  // The script only creates tables, so the version row is written by hand. Its old date would show
  // if the migration rewrote the row instead of leaving it alone.
  ASSERT_TRUE(db::exec(d,
                       "INSERT INTO schema_migrations VALUES (1, '2020-01-01 00:00:00');"
                       "INSERT INTO households VALUES ('h1', 'Smith', 'c', 'u');"
                       "INSERT INTO funds VALUES ('f1', 'Building', 0);")
                  .has_value());
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  EXPECT_EQ(column(d, "SELECT version || '@' || applied_at FROM schema_migrations ORDER BY version")[0],
            "1@2020-01-01 00:00:00");
  EXPECT_EQ(column(d, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>{"2"});
  EXPECT_EQ(column(d, "SELECT name FROM households"), std::vector<std::string>{"Smith"});
  EXPECT_EQ(column(d, "SELECT id FROM funds"), std::vector<std::string>{"f1"});  // not seeded: a fund exists
  EXPECT_EQ(column(d, "SELECT COUNT(*) FROM sqlite_master WHERE name='backup_import_log'"),
            std::vector<std::string>{"1"});
}

// The existence of schema_migrations alone decides whether version 1 runs, even when the table
// holds no row. MAX over no rows is NULL, COALESCE turns it into 0, and 0 < 2 applies version 2,
// whose script needs no table of version 1.
TEST(Schema, EmptyVersionTableRecordsOnlyVersionTwo) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(
      db::exec(d, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);")
          .has_value());
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  EXPECT_EQ(column(d, "SELECT version FROM schema_migrations"), std::vector<std::string>{"2"});
  // Version 1 did not run: its tables are absent.
  EXPECT_EQ(column(d, "SELECT COUNT(*) FROM sqlite_master WHERE name='members'"),
            std::vector<std::string>{"0"});
}

TEST(Schema, EmptiedFundsAreSeededAgain) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  // The delete succeeds because no pledge or contribution refers to a fund yet. Seeding looks only
  // at the row count and keeps no record of an earlier run, so a count of 0 brings the defaults
  // back.
  ASSERT_TRUE(db::exec(d, "DELETE FROM funds").has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  EXPECT_EQ(column(d, "SELECT id FROM funds ORDER BY sort_order"),
            (std::vector<std::string>{"fund_tithe", "fund_offering", "fund_missions"}));
}

TEST(Schema, ConstraintsAreEnforcedByTheDatabase) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::apply_migrations(d).has_value());
  ASSERT_TRUE(db::ensure_default_funds(d).has_value());
  // Parents come before children, since a foreign key is checked as each statement ends:
  // household, member, pledge, then the gift that refers to the member, the fund and the pledge.
  ASSERT_TRUE(db::exec(d, R"(
    INSERT INTO church_profile VALUES (1, 'Grace', 'h', 'c');
    INSERT INTO households VALUES ('h1', 'Smith', 'c', 'u');
    INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Smith', NULL, NULL, 1, 'c', 'u');
    INSERT INTO pledges VALUES ('p1', 'm1', 'fund_tithe', 'L', 100, '2025-01-01', NULL, 'c', 'u');
    INSERT INTO contributions VALUES ('c1', 'm1', 'fund_tithe', 'p1', 50, '2025-01-02', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u');
    INSERT INTO backup_import_log VALUES ('l1', 'online-json', 'hash', NULL, 'c', '{}');
  )")
                  .has_value());
  // A statement that must fail, with the full text SQLite must give for it.
  struct Case {
    const char* sql;
    const char* error;
  };
  // Each statement breaks one rule and is valid otherwise, so the message names the constraint
  // meant. The last one, for example, has a new id, l2, and collides only on the hash. A refused
  // statement leaves no row, so c2 can be used twice.
  const Case refused[] = {
      {"INSERT INTO church_profile VALUES (2, 'Other', 'h', 'c')", "CHECK constraint failed: id = 1"},
      {"INSERT INTO contributions VALUES ('c2', 'm1', 'fund_tithe', NULL, 5, 'd', 'CASH', NULL, 'DRAFT', "
       "NULL, NULL, 'c', 'u')",
       "CHECK constraint failed: status IN ('POSTED', 'VOIDED')"},
      {"INSERT INTO contributions VALUES ('c2', 'm1', 'fund_tithe', NULL, 0, 'd', 'CASH', NULL, 'POSTED', "
       "NULL, NULL, 'c', 'u')",
       "CHECK constraint failed: amount_cents > 0"},
      {"INSERT INTO pledges VALUES ('p2', 'm1', 'fund_tithe', 'L', 0, 'd', NULL, 'c', 'u')",
       "CHECK constraint failed: target_cents > 0"},
      {"INSERT INTO members VALUES ('m2', 'nope', 'A', 'B', NULL, NULL, 1, 'c', 'u')",
       "FOREIGN KEY constraint failed"},
      {"DELETE FROM members WHERE id = 'm1'", "FOREIGN KEY constraint failed"},
      {"DELETE FROM funds WHERE id = 'fund_tithe'", "FOREIGN KEY constraint failed"},
      {"DELETE FROM contributions WHERE id = 'c1'", "FOREIGN KEY constraint failed"},
      {"INSERT INTO backup_import_log VALUES ('l2', 'online-json', 'hash', NULL, 'c', '{}')",
       "UNIQUE constraint failed: backup_import_log.source_hash"},
  };
  // This must come before the loop: the audit row is what makes deleting c1 a foreign key failure.
  // Without it that delete would succeed.
  ASSERT_TRUE(
      db::exec(d, "INSERT INTO contribution_audit VALUES ('a1', 'c1', 'CREATE', '', '{}', 'c')").has_value());
  for (const Case& c : refused) {
    auto r = db::exec(d, c.sql);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_EQ(r.error(), c.error) << c.sql;
  }
  // ON DELETE SET NULL unlinks members and contributions.
  ASSERT_TRUE(db::exec(d, "DELETE FROM contribution_audit; DELETE FROM households; DELETE FROM pledges;")
                  .has_value());
  // One element means the member row itself survived and only its link was cleared.
  EXPECT_EQ(column(d, "SELECT household_id FROM members"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(column(d, "SELECT pledge_id FROM contributions"), std::vector<std::string>{"NULL"});
}

TEST(Schema, AMigrationIsAppliedWithItsVersionRowOrNotAtAll) {
  // A version-1 file on which the version row of version 2 cannot be written:
  // the tables of version 2 must not stay behind without it.
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::exec(d, db::kVersion1Script).has_value());
  // RAISE(ABORT) undoes only the failing INSERT and leaves the transaction open. By then the
  // script has already created backup_import_log, so the table can vanish only if apply_version's
  // Transaction rolls back when it returns without a commit.
  ASSERT_TRUE(db::exec(d,
                       "INSERT INTO schema_migrations VALUES (1, 'then');"
                       "CREATE TRIGGER no_v2 BEFORE INSERT ON schema_migrations WHEN NEW.version = 2 "
                       "BEGIN SELECT RAISE(ABORT, 'version 2 refused'); END;")
                  .has_value());
  auto r = db::apply_migrations(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "version 2 refused");
  EXPECT_EQ(column(d, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'backup_import_log'"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(column(d, "SELECT version FROM schema_migrations"), (std::vector<std::string>{"1"}));
  // Autocommit is on again only once no transaction is open, so the failed migration has not left
  // one behind for the next caller.
  EXPECT_TRUE(db::autocommit(d));
}

TEST(Database, ErrorsCarrySqliteCodeBesideItsUnchangedText) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  ASSERT_TRUE(db::exec(d, "CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER NOT NULL)").has_value());
  auto ins = db::prepare(d, "INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(ins.has_value());
  const std::string id = "a";
  ins->bind(1, id);
  ins->bind(2, int64_t{1});
  ASSERT_TRUE(ins->run().has_value());
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  ins->reset();
  ins->bind(1, id);
  ins->bind(2, int64_t{2});
  auto dup = ins->run();
  ASSERT_FALSE(dup.has_value());
  // SQLite words a primary key clash as a UNIQUE failure, so the text cannot tell the two apart;
  // the extended code can.
  EXPECT_EQ(dup.error().code, db::kConstraintPrimaryKey);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.id");
  std::string as_text = dup.error();  // what a command returns
  EXPECT_EQ(as_text, "UNIQUE constraint failed: t.id");

  // Column names are resolved when the statement is compiled, so the error comes from prepare()
  // and there is no statement to step.
  auto bad = db::prepare(d, "SELECT missing FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "no such column: missing");
  EXPECT_EQ(bad.error().code, 1);  // SQLITE_ERROR

  // A bind failure is reported by step(), with its code.
  ins->reset();
  // The statement has two parameters, so index 3 is out of range. SQLite's message says "column
  // index" for parameters as well.
  ins->bind(3, id);  // no such parameter
  auto range = ins->step();
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().code, 25);  // SQLITE_RANGE
  EXPECT_EQ(range.error().message, "column index out of range");
}

TEST(Database, ColumnReadersTellNullEmptyTextAndEmptyBlobApart) {
  testutil::TempDir dir;
  db::Db d = fresh(dir);
  auto st = db::prepare(d, "SELECT NULL, '', x'', 'abc', 42");
  ASSERT_TRUE(st.has_value());
  // The comparison holds only for a result that has a value and whose value is true, so an error
  // fails it just as a missing row would.
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->column_count(), 5);
  EXPECT_EQ(st->opt_text(0), std::nullopt);
  EXPECT_EQ(st->opt_text(1), std::optional<std::string>(""));
  // An empty blob and an empty string both read as "" through text(); only kind() separates them.
  EXPECT_EQ(st->kind(2), db::Kind::Blob);
  EXPECT_EQ(st->text(2), "");
  EXPECT_EQ(st->text(3), "abc");
  // SQLite converts the integer to text on request, and the same column can still be read as a
  // number afterwards.
  EXPECT_EQ(st->text(4), "42");
  EXPECT_EQ(st->int64(4), 42);
  EXPECT_TRUE(st->read_status().has_value());  // none of these is an out-of-memory failure
  // The end of the rows is the value false, not an error.
  EXPECT_EQ(st->step(), false);
}
