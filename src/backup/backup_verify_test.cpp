// Checking a backup without restoring it: the kinds of file, what a whole
// backup holds, each row rule with its sentence, and the failures of reading.
#include "backup/backup_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/carried_tables.h"
#include "lib/json_reader.h"
#include "lib/test_util.h"

namespace backup {
namespace {

// Binary mode hands over the bytes exactly as stored. A file that cannot be opened gives an empty
// string, which then fails in the test's own assertion on the result.
std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(SF_BACKUP_FIXTURES) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own directory and ledger. Members are destroyed in reverse order, so `state`
// goes before the directory its ledger was opened in; keep `dir` first.
struct Verify : ::testing::Test {
  testutil::TempDir dir;
  std::unique_ptr<AppState> state = testutil::open_ledger(dir);
  std::string text;  // the ledger's backup

  // The rows are picked so that wrong counting shows. The voided gift c2 has the latest date and
  // 1000 cents, so including it would change both the newest date and the total. m2 has no
  // household and two gifts have no pledge, which covers the optional references. One of the two
  // ledger settings has a "local." key, which must not be exported.
  void SetUp() override {
    auto r = db::exec(state->db.value, R"SQL(
INSERT INTO church_profile VALUES (1, 'Grace Chapel', 'hash', '2024-01-01T00:00:00+00:00');
INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', NULL, NULL, 1, 'c', 'u'),
                           ('m2', NULL, 'Bob', 'Stone', NULL, NULL, 1, 'c', 'u');
INSERT INTO pledges VALUES ('p1', 'm1', 'fund_tithe', 'Tithe', 5000, '2024-01-01', NULL, 'c', 'u');
INSERT INTO contributions VALUES
  ('c1', 'm1', 'fund_tithe', 'p1', 2500, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u'),
  ('c2', 'm2', 'fund_offering', NULL, 1000, '2024-07-02', 'CHECK', NULL, 'VOIDED', 'v', 'typo', 'c', 'u'),
  ('c3', 'm2', 'fund_offering', NULL, 700, '2024-06-09', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u');
INSERT INTO contribution_audit VALUES ('a1', 'c1', 'CREATE', 'admin', '{}', 'c');
INSERT INTO statement_settings VALUES (1, 'Road', 'Thanks', 'Amen');
INSERT INTO ledger_settings VALUES ('format.date', 'dmy'), ('local.folder', '/x');
INSERT INTO backup_import_log VALUES ('l1', 'online-json', 'hash-1', NULL, 't', '{}'),
                                     ('l2', 'online-json', 'hash-2', NULL, 't', '{}');
)SQL");
    ASSERT_TRUE(r) << r.error();
    auto t = export_backup(state->db.value, "Grace Chapel");
    ASSERT_TRUE(t) << t.error();
    text = *t;
  }

  // The backup with `edit` applied to its records, both checksums made to
  // match again.
  template <class Edit>
  std::string edited(Edit edit) {
    // `text` is parsed afresh on each call, so one edit never leaks into the next case.
    auto doc = read_backup(text);
    EXPECT_TRUE(doc && doc->carried);
    edit(*doc);
    // The order matters: the carried section's checksum is computed from the data's checksum, so
    // that one must be renewed first. Without both, verify_backup would refuse the file before its
    // row problems could be seen.
    doc->checksum_sha256 = checksum_for_data(doc->data);
    if (doc->carried)
      doc->carried->checksum_sha256 = checksum_for_carried(*doc->carried, doc->checksum_sha256);
    return write_backup(*doc);
  }
};

TEST_F(Verify, AWholeBackupAndWhatItHolds) {
  // Compared with a second dump further down, to prove that neither checking nor exporting changes
  // the ledger.
  const std::string before = testutil::dump(state->db.value);
  // verify_backup takes its text by mutable reference, so it is given a copy and the fixture's
  // text stays usable.
  std::string t = text;
  auto s = verify_backup(t, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->whole()) << testing::PrintToString(s->problems);
  EXPECT_EQ(s->kind, BackupKind::Plain);
  EXPECT_EQ(s->church_name, "Grace Chapel");
  EXPECT_EQ(s->exported_at, read_backup(text)->exported_at);
  EXPECT_TRUE(s->carried);
  // In the order of Table: 1 household, 2 members, 3 funds, 1 pledge, 3 gifts and 1 audit entry.
  // SetUp inserts no funds, so those three come with the opened ledger.
  EXPECT_EQ(std::vector<uint64_t>(std::begin(s->rows.rows), std::end(s->rows.rows)),
            (std::vector<uint64_t>{1, 2, 3, 1, 3, 1}));
  EXPECT_EQ(s->rows.carried, (std::vector<uint64_t>{1, 1, 2, 0}));  // not the machine's own setting
  EXPECT_EQ(s->posted_gifts, 2u);
  // c1 with 2500 and c3 with 700 make 3200; the voided c2 would have made it 4200.
  EXPECT_EQ(s->posted_total_cents, 3200);
  EXPECT_EQ(s->newest_gift, std::optional<std::string>("2024-06-09"));  // the voided one is later

  // The ledger, counted the same way, holds the same.
  auto l = summarize_ledger(state->db.value);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->church_name, "Grace Chapel");
  EXPECT_EQ(std::vector<uint64_t>(std::begin(l->rows.rows), std::end(l->rows.rows)),
            std::vector<uint64_t>(std::begin(s->rows.rows), std::end(s->rows.rows)));
  // The same carried counts from the ledger show that its count leaves out the "local." setting
  // just as the export does.
  EXPECT_EQ(l->rows.carried, s->rows.carried);
  EXPECT_EQ(l->posted_gifts, 2u);
  EXPECT_EQ(l->posted_total_cents, 3200);
  EXPECT_EQ(l->newest_gift, s->newest_gift);

  // Sealed: the same, through the password.
  auto sealed = export_encrypted_backup(state->db.value, "Grace Chapel", "correct horse");
  ASSERT_TRUE(sealed);
  // The sealed text is opened in place and cannot be used again after this call.
  auto ss = verify_backup(*sealed, std::string("correct horse"));
  ASSERT_TRUE(ss) << ss.error();
  EXPECT_EQ(ss->kind, BackupKind::Sealed);
  EXPECT_TRUE(ss->whole());
  EXPECT_EQ(ss->posted_total_cents, 3200);
  EXPECT_EQ(testutil::dump(state->db.value), before);

  // A document of an earlier version (no carried section) is whole too.
  std::string v1 = edited([](DesktopBackup& d) { d.carried.reset(); });
  // Makes sure the edit really removed the section, so that the checks below run on a document
  // without one.
  ASSERT_EQ(v1.find("carried"), std::string::npos);
  auto sv = verify_backup(v1, std::nullopt);
  ASSERT_TRUE(sv) << sv.error();
  EXPECT_TRUE(sv->whole());
  EXPECT_FALSE(sv->carried);
}

// Every edit breaks one rule in an otherwise whole backup, and the test demands exactly one
// problem with the exact sentence. A rule that fires twice, or sets off another one, fails here as
// well.
TEST_F(Verify, EachRowRuleIsToldWithTheRecordItBreaks) {
  struct Case {
    const char* name;
    std::function<void(DesktopBackup&)> edit;
    std::string problem;
  };
  // Returns a reference, so that the edits change the document itself. An unknown key throws,
  // since a case that edited nothing would be misleading.
  auto carried_rows = [](DesktopBackup& d, std::string_view key) -> std::vector<CarriedRow>& {
    for (CarriedRows& t : d.carried->tables)
      if (t.key == key) return t.rows;
    throw std::runtime_error("no such entry");
  };
  // The indexes follow the order of insertion in SetUp: contributions[0] is c1, [1] is c2 and [2]
  // is c3. Removing all households gives a single problem because m1 names one and m2 names none.
  const Case cases[] = {
      {"amount", [](DesktopBackup& d) { d.data.contributions[0].amount_cents = 0; },
       "Gift c1: the amount must be above zero, not 0."},
      {"status", [](DesktopBackup& d) { d.data.contributions[1].status = "DONE"; },
       "Gift c2: the status must be POSTED or VOIDED, not \"DONE\"."},
      {"gift's member", [](DesktopBackup& d) { d.data.contributions[2].member_id = "m9"; },
       "Gift c3: its member m9 is not in the backup."},
      {"gift's fund", [](DesktopBackup& d) { d.data.contributions[0].fund_id = "fund_x"; },
       "Gift c1: its fund fund_x is not in the backup."},
      {"gift's pledge", [](DesktopBackup& d) { d.data.contributions[0].pledge_id = "p9"; },
       "Gift c1: its pledge p9 is not in the backup."},
      {"member's household", [](DesktopBackup& d) { d.data.members[0].household_id = "h9"; },
       "Member m1: its household h9 is not in the backup."},
      {"pledge's target", [](DesktopBackup& d) { d.data.pledges[0].target_cents = -5; },
       "Pledge p1: the target must be above zero, not -5."},
      {"pledge's fund", [](DesktopBackup& d) { d.data.pledges[0].fund_id = "f9"; },
       "Pledge p1: its fund f9 is not in the backup."},
      {"audit entry's gift", [](DesktopBackup& d) { d.data.contribution_audit[0].contribution_id = "c9"; },
       "Audit entry a1: its gift c9 is not in the backup."},
      {"a removed parent", [](DesktopBackup& d) { d.data.households.clear(); },
       "Member m1: its household h1 is not in the backup."},
      {"statement settings' id",
       [&](DesktopBackup& d) { carried_rows(d, "statement_settings")[0][0].integer = 2; },
       "Statement settings 2: the id must be 1, not 2."},
      {"a machine's own setting",
       [&](DesktopBackup& d) { carried_rows(d, "ledger_settings")[0][0].text = "local.window"; },
       "Ledger setting local.window: a key beginning with \"local.\" belongs to one machine and never "
       "travels "
       "in a backup."},
      {"an import recorded twice",
       [&](DesktopBackup& d) { carried_rows(d, "backup_import_log")[1][2].text = "hash-1"; },
       "Import log entry l2: its source_hash hash-1 is that of another row; it must be unique."},
      {"a total past 64 bits",
       [](DesktopBackup& d) {
         // Each amount is 2^62, so the two posted gifts add up to 2^63, one more than an int64_t
         // holds. Either amount alone is valid, and c2 between them is voided and not added, so
         // the total is the only problem.
         d.data.contributions[0].amount_cents = INT64_MAX / 2 + 1;
         d.data.contributions[2].amount_cents = INT64_MAX / 2 + 1;
       },
       "Total giving would exceed the largest amount the ledger can hold (92233720368547758.07)."},
  };
  for (const Case& c : cases) {
    // The checksums are renewed by edited(), so the file is accepted and the broken rule turns up
    // in the summary, not as an error.
    std::string t = edited(c.edit);
    auto s = verify_backup(t, std::nullopt);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_FALSE(s->whole()) << c.name;
    EXPECT_EQ(s->problem_count, 1u) << c.name << testing::PrintToString(s->problems);
    ASSERT_FALSE(s->problems.empty()) << c.name;
    EXPECT_EQ(s->problems[0], c.problem) << c.name;
  }

  // Many problems: the first ones told, all counted.
  std::string many = edited([](DesktopBackup& d) {
    // The amounts run from 0 down to -29, and 0 is refused too, so all 30 copies are bad. Their
    // ids are new and their references stay valid, leaving one problem each: 30 counted, 20 kept
    // as text.
    for (int i = 0; i < 30; ++i) {
      ContributionRow c = d.data.contributions[0];
      c.id = "z" + std::to_string(i);
      c.amount_cents = -i;
      d.data.contributions.push_back(c);
    }
  });
  auto s = verify_backup(many, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->problem_count, 30u);
  EXPECT_EQ(s->problems.size(), BackupSummary::kMaxProblems);
}

// Another writer may put the tables in another order: a reference to a table
// that comes later is still checked, once it has been read.
TEST_F(Verify, ReferencesToALaterTableAreCheckedAtTheEnd) {
  std::string foreign = fixture("foreign_writer.json");
  auto s = verify_backup(foreign, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->whole()) << testing::PrintToString(s->problems);
  EXPECT_FALSE(s->carried);

  // The references here are resolved like those above, but one fund is missing, which must give
  // one problem and not a failed read.
  std::string broken = fixture("foreign_key_broken.json");
  s = verify_backup(broken, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->problem_count, 1u);
  ASSERT_EQ(s->problems.size(), 1u);
  EXPECT_NE(s->problems[0].find("its fund"), std::string::npos) << s->problems[0];

  // Contributions written before the members they name.
  auto doc = read_backup(text);
  ASSERT_TRUE(doc);
  std::string moved = text;
  // The search strings depend on the exact line breaks and indentation that the export writes. The
  // block runs from the line break before "members" up to the comma before "funds".
  size_t members = moved.find("\n    \"members\": [");
  size_t funds = moved.find(",\n    \"funds\": [");
  std::string member_table = moved.substr(members, funds - members);
  moved.erase(members, funds - members + 1);  // with the comma after it
  // Searched for after the erase, because erasing moved everything behind the members. The block
  // goes in before this comma with a comma of its own, so pledges and contributions now both stand
  // ahead of the members they name.
  size_t audit = moved.find(",\n    \"contribution_audit\": [");
  moved.insert(audit, "," + member_table);
  // Shows that the cut text is still a readable document, so a failure further on is not a slip in
  // the editing.
  ASSERT_TRUE(parse_backup(moved)) << moved;
  s = verify_backup(moved, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  // No checksum was renewed after the move, so this also shows that the data checksum does not
  // depend on the order of the tables in the text.
  EXPECT_TRUE(s->whole()) << testing::PrintToString(s->problems);
  // 17 is the length of the text being replaced, and the new text is just as long, so a single
  // character changes.
  moved.replace(moved.find("\"member_id\": \"m2\""), 17, "\"member_id\": \"m7\"");
  // (the checksum no longer matches: the refusal says so before any row rule)
  auto refused = verify_backup(moved, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Backup checksum mismatch — file may be corrupted.");
}

TEST_F(Verify, FilesThatCannotBeReadAsABackup) {
  auto sealed = export_encrypted_backup(state->db.value, "Grace Chapel", "correct horse");
  ASSERT_TRUE(sealed);
  std::string later = text;
  // The 29 characters replaced reach from "carried" to the version digit, and only that digit
  // changes. The refusal must name the later version.
  later.replace(later.find("\"carried\": {\n    \"version\": 1"), 29, "\"carried\": {\n    \"version\": 7");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> password;
    std::string message;
  };
  // Each case must fail with the exact message. The truncated one takes its expected text from
  // json::parse on the same half, which holds both readers to the same wording. The object without
  // any telling key is read as a plain backup, so it is refused for its first missing field.
  const Case cases[] = {
      {"truncated", text.substr(0, text.size() / 2), std::nullopt,
       json::parse(text.substr(0, text.size() / 2)).error()},
      {"tampered",
       [&] {
         std::string t = text;
         // A single cent is changed and the checksum left alone: the amount is still valid, so
         // nothing but the checksum can reveal it.
         t.replace(t.find("\"amount_cents\": 700"), 19, "\"amount_cents\": 701");
         return t;
       }(),
       std::nullopt, "Backup checksum mismatch — file may be corrupted."},
      {"a later section", later, std::nullopt,
       "This backup was written by a later version of ShepherdFolio and holds records that this version "
       "cannot "
       "restore. Update ShepherdFolio to restore it."},
      {"sealed, no password", *sealed, std::nullopt, "This file is a sealed backup: give its password."},
      {"sealed, wrong password", *sealed, std::string("wrong horse"),
       "Decryption failed — wrong password or corrupted file."},
      {"not a backup", "{\"hello\": 1}", std::nullopt, "missing field `format` at line 1 column 12"},
  };
  for (const Case& c : cases) {
    // The cases are const, and the check needs a text it may overwrite.
    std::string t = c.text;
    auto s = verify_backup(t, c.password);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.message) << c.name;
  }
}

// Detection needs no ledger, so this is a plain TEST without the fixture above.
TEST(BackupKindTest, TheFileSaysWhichKindItIs) {
  struct Case {
    std::string text;
    BackupKind kind;
  };
  // These pin down that the first telling key at the top level decides. The value's type plays no
  // part ("data": 5 is Plain), and a "data" inside another object is skipped. In the last case the
  // value of church_name is missing, so skipping it fails and the kind stays Unknown.
  const Case cases[] = {
      {R"({"format": "shepherdfolio-desktop-backup", "version": 1, "data": {}})", BackupKind::Plain},
      {R"({"data": 5})", BackupKind::Plain},
      {R"({"format": "x", "salt_b64": ""})", BackupKind::Sealed},
      {R"({"unknown": {"data": 1}, "ciphertext_b64": ""})", BackupKind::Sealed},
      // The tag alone does not tell: an envelope with the plain tag is an envelope.
      {R"({"format": "shepherdfolio-desktop-backup", "nonce_b64": ""})", BackupKind::Sealed},
      {R"({"format": "shepherdfolio-desktop-backup-encrypted"})", BackupKind::Unknown},
      {"[1, 2]", BackupKind::Unknown},
      {"not json", BackupKind::Unknown},
      {"", BackupKind::Unknown},
      {R"({"version": 1, "church_name": )", BackupKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_backup_kind(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace backup
