/*
 * Checks the table descriptors against the database schema, then sends sample rows through the two
 * paths that depend on them: writing and reading the backup document, and the generated SQL on a
 * test ledger. The helpers are templates over the row type and use the descriptor's own statements
 * with bind_columns and read_columns, so a column that is missing, misplaced or of the wrong type
 * shows up as a row that comes back different. The database test also tells apart the statements
 * that overwrite a stored row from the one that leaves it.
 */
#include "backup/ledger_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "backup/backup.h"
#include "lib/test_util.h"

namespace backup {
namespace {

// Two rows per table: every nullable column set in the first and null in the
// second, texts that need escaping, integers at their edges.
BackupData sample() {
  BackupData d;
  // Stored with Lee before Adams, so that a SELECT ordered by name has to turn them round.
  d.households = {{"h1", "Lee \"the\" family", "c1", "u1"}, {"h2", "Adams\n", "c2", "u2"}};
  d.members = {{"m1", "h1", "Ann", "Lee", "ann@example.org", "555", true, "c", "u"},
               {"m2", std::nullopt, "Bob", "Grüße", std::nullopt, std::nullopt, false, "c", "u"}};
  // The larger sort_order comes first, again so that the ordered SELECT returns the rows reversed.
  d.funds = {{"fund_a", "A", INT64_MAX}, {"fund_b", "B\\", INT64_MIN}};
  d.pledges = {{"p1", "m1", "fund_a", "Roof", 1, "2024-01-01", "2024-12-31", "c", "u"},
               {"p2", "m2", "fund_b", "Tithe", INT64_MAX, "2024-01-01", std::nullopt, "c", "u"}};
  // The ids refer to the members, funds and pledges above, so those must be inserted before these
  // rows.
  d.contributions = {{"c1", "m1", "fund_a", "p1", 2500, "2024-05-01", "CASH", "memo", "VOIDED", "2024-05-03",
                      "typo", "c", "u"},
                     {"c2", "m2", "fund_b", std::nullopt, 1, "2024-05-02", "CHECK", std::nullopt, "POSTED",
                      std::nullopt, std::nullopt, "c", "u"}};
  // The detail is JSON held as a string, so its quotes are escaped once more in the document.
  d.contribution_audit = {{"a1", "c1", "CREATE", "admin", "{\"amount_cents\":2500}", "c"},
                          {"a2", "c2", "VOID", "", "{}", "c"}};
  return d;
}

// Runs `sql` once for each row. It serves the INSERT, the upsert and the UPDATE alike, since all
// number their parameters by column. A failed ASSERT leaves only this helper, and the calling test
// goes on.
template <class Row>
void insert_rows(db::Db& d, const std::vector<Row>& rows, const std::string& sql) {
  auto st = db::prepare(d, sql);
  ASSERT_TRUE(st) << st.error() << "\n" << sql;
  for (const Row& r : rows) {
    bind_columns(*st, r);
    ASSERT_TRUE(st->run()) << sql;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st->reset();
  }
}

// Uses EXPECT with an early return because gtest's ASSERT macros work only in functions returning
// void.
template <class Row>
std::vector<Row> select_rows(db::Db& d) {
  std::vector<Row> out;
  auto st = db::prepare(d, descriptor<Row>().select_sql);
  EXPECT_TRUE(st) << st.error();
  if (!st) return out;
  // One row object is reused, so read_columns must also clear what a null column held before. The
  // samples put the null row second, where a leftover value from the first would show.
  Row r;
  auto done = db::each_row(*st, [&] {
    read_columns(*st, r);
    out.push_back(r);
  });
  EXPECT_TRUE(done) << done.error();
  return out;
}

// The sample's funds among the stored ones (which include the default funds).
std::vector<FundRow> sample_funds(const std::vector<FundRow>& all) {
  std::vector<FundRow> out;
  for (const FundRow& f : all)
    if (f.id == "fund_a" || f.id == "fund_b") out.push_back(f);
  return out;
}

// The descriptor names the table's columns in the stored order, and a column
// may be null exactly when the schema lets it.
template <class Row>
void matches_schema(db::Db& d) {
  const TableDescriptor<Row>& desc = descriptor<Row>();
  // SQLite does not report a text primary key as notnull, so pk is added to count the id as
  // required. The name is quoted because NOTNULL is a keyword.
  auto st = db::prepare(d, "SELECT name, \"notnull\" OR pk FROM pragma_table_info('" +
                               std::string(kTableKeys[desc.table]) + "') ORDER BY cid");
  ASSERT_TRUE(st) << st.error();
  std::vector<std::string> names;
  uint32_t required = 0;
  auto done = db::each_row(*st, [&] {
    // Before the push_back, the size is the index of the current column: the third column finds
    // two names and sets bit 2, the same numbering as the descriptor's mask.
    if (st->int64(1)) required |= 1u << names.size();
    names.push_back(st->text(0));
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(names, std::vector<std::string>(desc.keys.begin(), desc.keys.end())) << desc.record;
  EXPECT_EQ(required, desc.required) << desc.record;
}

TEST(LedgerTables, EveryTableMatchesTheSchema) {
  testutil::Ledger l;
  db::Db& d = l.s().db.value;
  matches_schema<HouseholdRow>(d);
  matches_schema<MemberRow>(d);
  matches_schema<FundRow>(d);
  matches_schema<PledgeRow>(d);
  matches_schema<ContributionRow>(d);
  matches_schema<AuditRow>(d);
}

TEST(LedgerTables, EveryTableRoundTripsThroughTheDocument) {
  DesktopBackup doc{std::string(kFormat), kVersion, "2024-01-01T00:00:00+00:00", "Grace", "", sample()};
  // Computed once the rows are in place, because it is taken over doc.data.
  doc.checksum_sha256 = checksum_for_data(doc.data);
  auto back = read_backup(write_backup(doc));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->data.households, doc.data.households);
  EXPECT_EQ(back->data.members, doc.data.members);
  EXPECT_EQ(back->data.funds, doc.data.funds);
  EXPECT_EQ(back->data.pledges, doc.data.pledges);
  EXPECT_EQ(back->data.contributions, doc.data.contributions);
  EXPECT_EQ(back->data.contribution_audit, doc.data.contribution_audit);
  // Recomputed from the rows just read, so it ties the stored checksum to what came back and not
  // only to what was written.
  EXPECT_EQ(back->checksum_sha256, checksum_for_data(back->data));
}

TEST(LedgerTables, EveryTableRoundTripsThroughTheDatabase) {
  testutil::Ledger l;
  db::Db& d = l.s().db.value;
  BackupData in = sample();
  // Inserted with the descriptors' INSERT, read back with their SELECT.
  insert_rows(d, in.households, descriptor<HouseholdRow>().insert_sql);
  // Parents go in before the rows that refer to them: members after households, contributions
  // after pledges, the audit last.
  insert_rows(d, in.members, descriptor<MemberRow>().insert_sql);
  insert_rows(d, in.funds, descriptor<FundRow>().insert_sql);
  insert_rows(d, in.pledges, descriptor<PledgeRow>().insert_sql);
  insert_rows(d, in.contributions, descriptor<ContributionRow>().insert_sql);
  insert_rows(d, in.contribution_audit, descriptor<AuditRow>().insert_sql);
  // Adams, then Lee: the descriptor orders households by name.
  EXPECT_EQ(select_rows<HouseholdRow>(d), (std::vector<HouseholdRow>{in.households[1], in.households[0]}));
  EXPECT_EQ(select_rows<MemberRow>(d), in.members);
  EXPECT_EQ(sample_funds(select_rows<FundRow>(d)),
            (std::vector<FundRow>{in.funds[1], in.funds[0]}));  // by sort_order
  EXPECT_EQ(select_rows<PledgeRow>(d), in.pledges);
  EXPECT_EQ(select_rows<ContributionRow>(d), in.contributions);
  EXPECT_EQ(select_rows<AuditRow>(d), in.contribution_audit);

  // The upsert overwrites a stored row in place (nulls included); the UPDATE
  // by id does the same; the funds' upsert leaves a stored fund as it is.
  BackupData changed = sample();
  // One email goes from set to null and the other from null to set, so the upsert is tried in both
  // directions.
  std::swap(changed.members[0].email, changed.members[1].email);
  changed.members[0].active = false;
  // The same pair for the UPDATE: one column is cleared here and a null one is filled on the next
  // line.
  changed.contributions[0].voided_at.reset();
  changed.contributions[1].memo = "now set";
  changed.funds[0].name = "ignored";
  insert_rows(d, changed.members, descriptor<MemberRow>().upsert_sql);
  insert_rows(d, changed.contributions, descriptor<ContributionRow>().update_sql);
  insert_rows(d, changed.funds, descriptor<FundRow>().upsert_sql);
  EXPECT_EQ(select_rows<MemberRow>(d), changed.members);
  EXPECT_EQ(select_rows<ContributionRow>(d), changed.contributions);
  // Compared with `in`, not `changed`: the name "ignored" must not have been stored.
  EXPECT_EQ(sample_funds(select_rows<FundRow>(d)), (std::vector<FundRow>{in.funds[1], in.funds[0]}));
}

}  // namespace
}  // namespace backup
