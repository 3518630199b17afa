// The command line through the built binary: each command's success and
// failure paths, with the ledger checked unchanged after every failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "backup/backup_document.h"
#include "lib/auth.h"
#include "lib/test_util.h"

namespace {

namespace fs = std::filesystem;

// What one run of the binary left behind: its exit status, or 128 plus the signal number if a
// signal ended it, and the full text of both output streams.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the binary with `args`, standard input from /dev/null (not a terminal).
CliRun run(const std::vector<std::string>& args) {
  // Output goes to files instead of pipes, so a child that prints a lot cannot block on a full
  // pipe while the parent sits in waitpid. The files are read after the child has ended.
  testutil::TempDir io;
  auto out = io.path / "out", err = io.path / "err";
  pid_t pid = fork();
  if (pid == 0) {
    // argv_s owns the characters and argv points into them, so argv is filled once every string is
    // in place; growing argv_s later could move the strings and leave the pointers dangling. execv
    // also needs the closing null pointer.
    std::vector<std::string> argv_s = {SF_RPC_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed redirection or execv ends the child with 127, a status no test here expects. _exit
    // is used because the child is a copy of the test process: a normal exit would run that
    // process's exit handlers and flush its buffers a second time.
    if (!freopen("/dev/null", "rb", stdin) || !freopen(out.c_str(), "wb", stdout) ||
        !freopen(err.c_str(), "wb", stderr))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun r;
  // A child stopped by signal 11, for example, gives 128 + 11 = 139, which cannot be mistaken for
  // the 0, 1 or 2 of a finished command.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::stringstream o, e;
  // Inserting an empty file's buffer sets the stream's fail bit but leaves its text "", so a
  // silent command compares equal to "".
  o << std::ifstream(out, std::ios::binary).rdbuf();
  e << std::ifstream(err, std::ios::binary).rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

// Reads bytes unchanged, so two calls can show that a file was not touched. A file that cannot be
// opened also reads as "".
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next command starts. A file already there is replaced.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// One row of each kind, tied together by ids: gift oc1 names person op1 and fund of1, and op1
// names household oh1. The import test's counts of 1 household, 1 person, 1 fund, 1 contribution
// and 0 pledges follow from this text.
const char* kOnlineExport = R"({"id":"org-1","name":"Grace Online",
 "households":[{"id":"oh1","name":"Park"}],
 "people":[{"id":"op1","householdId":"oh1","firstName":"Jo","lastName":"Park"}],
 "funds":[{"id":"of1","name":"General"}],
 "contributionBatches":[{"date":"2024-03-03","contributions":[{"id":"oc1","personId":"op1","fundId":"of1","amountCents":1500}]}]})";

// A ledger with a church profile (PIN 246810) and a few rows, closed again,
// with PIN, password and backup files beside it.
struct Cli : ::testing::Test {
  // Must stay the first member: the paths below are initialised from dir.path, and members are
  // initialised in the order they are declared.
  testutil::TempDir dir;
  fs::path db = dir.path / "church.sqlite";
  fs::path pin = dir.path / "pin", wrong_pin = dir.path / "wrong_pin", password = dir.path / "password";

  // The open ledger is a local variable, so it is released when this returns, before a test starts
  // the binary on the same file.
  void SetUp() override {
    auto state = testutil::open_ledger(dir);
    auto hash = auth::hash_pin("246810");
    ASSERT_TRUE(hash);
    // The values go in by column position, so a change to one of these tables has to be matched
    // here. Gift c1 points at fund_tithe, which is not inserted: it comes with a new ledger, as
    // one of the 3 funds the verify test counts.
    std::string sql = "INSERT INTO church_profile VALUES (1, 'Grace Chapel', '" + *hash +
                      "', '2024-01-01T00:00:00+00:00');"
                      "INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u');"
                      "INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', NULL, NULL, 1, 'c', 'u');"
                      "INSERT INTO contributions VALUES ('c1', 'm1', 'fund_tithe', NULL, 2500, '2024-05-01', "
                      "'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u');";
    ASSERT_TRUE(db::exec(state->db.value, sql.c_str()));
    put(pin, "246810\n");
    put(wrong_pin, "135790\n");
    put(password, "correct horse\n");
  }

  // The ledger as text, for comparing before and after a command. It opens its own connection on
  // each call, so it sees what the binary wrote to the file. If that fails, the test is marked
  // failed and "" is returned.
  std::string dump() {
    auto conn = db::open(db.string());
    EXPECT_TRUE(conn);
    return conn ? testutil::dump(*conn) : "";
  }
  // Changes the ledger behind the commands' back. A failed ASSERT leaves this helper, not the test
  // that called it.
  void sql(const std::string& text) {
    auto conn = db::open(db.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::exec(*conn, text.c_str()));
  }
  // Adds --db at the end, so the command's name stays first. A test that gives its own --db, or
  // runs verify, which refuses that option, calls run directly.
  CliRun cli(std::vector<std::string> args) {
    args.push_back("--db");
    args.push_back(db.string());
    return run(args);
  }
  // The folder is absent until a first copy is made, and a directory_iterator on a missing folder
  // would throw, so that case counts as 0.
  size_t safety_count() {
    fs::path f = dir.path / "safety";
    return fs::exists(f) ? static_cast<size_t>(std::distance(fs::directory_iterator(f), {})) : 0;
  }
};

TEST_F(Cli, HelpAndWrongCommandLines) {
  for (const char* c : {"export", "restore", "import-online", "safety-copies"}) {
    CliRun r = run({c, "--help"});
    EXPECT_EQ(r.status, 0) << c;
    EXPECT_NE(r.out.find("usage: shepherdfolio export --out FILE"), std::string::npos) << c;
    EXPECT_EQ(r.err, "") << c;
  }
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"export"},
       "The export command needs --out FILE, the file to write the backup to, or --auto for the automatic "
       "backups' folder."},
      {{"restore"}, "The restore command needs the backup FILE to restore."},
      {{"export", "--out", "x", "--merge"},
       "The export command has no option --merge; see shepherdfolio export --help."},
      {{"safety-copies", "--restore", "one"},
       "--restore needs the number of a safety copy, as shepherdfolio safety-copies lists them."},
      {{"import-online", "f", "--preview", "--replace"},
       "--preview and --replace do not go together; give one of them."},
  };
  // cli adds --db to each case, so {"export"} runs as "export --db PATH" and still lacks --out.
  // The check is on how the text begins, which allows more output after the message line.
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(r.err.starts_with("shepherdfolio: " + c.message + "\n")) << r.err;
  }
  // verify opens no ledger: it takes no --db.
  CliRun v = run({"verify"});
  EXPECT_EQ(v.status, 2);
  EXPECT_TRUE(v.err.starts_with("shepherdfolio: The verify command needs the backup FILE to check.\n"))
      << v.err;
}

TEST_F(Cli, ExportWritesTheFileAndReportsFailures) {
  std::string before = dump();
  fs::path out = dir.path / "nightly.json";
  CliRun r = cli({"export", "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The size is read from the disk after the run, so the count in the message has to match the
  // file really written.
  EXPECT_EQ(r.err, "Exported " + std::to_string(fs::file_size(out)) + " bytes to " + out.string() + ".\n");
  EXPECT_NE(slurp(out).find("\"format\": \"shepherdfolio-desktop-backup\""), std::string::npos);

  // Exports over the plain file just written, so finding the encrypted format's name also shows
  // that an existing file is replaced.
  r = cli({"export", "--out", out.string(), "--encrypt", "--password-file", password.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(out).find("\"shepherdfolio-desktop-backup-encrypted\""), std::string::npos);

  // A read-only folder (root writes anywhere but /sys), a missing folder, a
  // password asked for with no terminal, a missing password file.
  fs::path locked = "/sys";
  if (::geteuid() != 0) {
    locked = dir.path / "locked";
    fs::create_directory(locked);
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"export", "--out", (locked / "b.json").string()},
       "Cannot write to the folder " + locked.string() + ": "},
      {{"export", "--out", (dir.path / "no" / "b.json").string()},
       "There is no folder " + (dir.path / "no").string() + "; check the path given with --out."},
      {{"export", "--out", out.string(), "--encrypt"},
       "The backup password is needed: give --password-file F"},
      {{"export", "--out", out.string(), "--encrypt", "--password-file", (dir.path / "none").string()},
       "There is no file at " + (dir.path / "none").string() +
           "; check the path of the backup password file."},
  };
  // The last two cases aim at this existing file. Its bytes are kept here to show that a missing
  // password is noticed before the earlier backup is overwritten.
  std::string sealed = slurp(out);
  for (const auto& c : cases) {
    r = cli(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(r.err.starts_with("shepherdfolio: " + c.message)) << r.err;
  }
  EXPECT_EQ(slurp(out), sealed);
  EXPECT_FALSE(fs::exists(locked / "b.json"));
  // A ledger that does not exist is not made.
  r = run({"export", "--out", out.string(), "--db", (dir.path / "typo.sqlite").string()});
  // Status 1, not 2: the command line itself is well formed. It went through run because cli would
  // have added a second --db, and an option given twice is a wrong command line.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "shepherdfolio: There is no ledger at " + (dir.path / "typo.sqlite").string() +
                       "; check the path given with --db.\n");
  EXPECT_FALSE(fs::exists(dir.path / "typo.sqlite"));
  EXPECT_EQ(dump(), before);
}

TEST_F(Cli, RestoreReplacesOrMergesAfterASafetyCopy) {
  fs::path file = dir.path / "b.json";
  ASSERT_EQ(cli({"export", "--out", file.string(), "--encrypt", "--password-file", password.string()}).status,
            0);
  std::string before = dump();
  // Changes the ledger in both directions, one row gone and one extra, so that a replacing restore
  // has to remove h9 as well as bring c1 back. Both show in its "Changed" line.
  sql("DELETE FROM contributions; INSERT INTO households VALUES ('h9', 'Extra', 'c', 'u');");
  std::string changed = dump();

  CliRun r =
      cli({"restore", file.string(), "--password-file", password.string(), "--pin-file", pin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Restored " + file.string() + ".\nChanged: households 1 removed; contributions 1 added.\n");
  EXPECT_EQ(dump(), before);

  r = cli({"safety-copies"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The list has one line for each copy, with tab-separated fields and the copy's number first.
  EXPECT_TRUE(r.out.starts_with("1\t")) << r.out;
  EXPECT_NE(r.out.find("\trestore-replace\t"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

  // The copy holds the ledger as it was before the restore; putting it back returns there.
  r = cli({"safety-copies", "--restore", "1", "--pin-file", pin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(), changed);
  // Putting a copy back is itself preceded by a copy of the ledger as it stood, so the count goes
  // from 1 to 2.
  EXPECT_EQ(safety_count(), 2u);

  // A merge keeps the extra household and brings the gift back.
  r = cli({"restore", file.string(), "--merge", "--password-file", password.string(), "--pin-file",
           pin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Merged " + file.string() + ".\nChanged: contributions 1 added.\n");
  r = cli({"safety-copies"});
  EXPECT_NE(r.out.find("1\t"), std::string::npos);
  // Three copies exist by now and the merge's is on the first line, so the list runs from newest
  // to oldest and number 1 is the latest.
  EXPECT_NE(r.out.substr(0, r.out.find('\n')).find("\trestore-merge\t"), std::string::npos) << r.out;
  auto conn = db::open(db.string());
  ASSERT_TRUE(conn);
  auto q =
      db::prepare(*conn, "SELECT (SELECT COUNT(*) FROM households), (SELECT COUNT(*) FROM contributions)");
  ASSERT_TRUE(q && q->step());
  // h1 and the extra h9, which a replacing restore would have removed.
  EXPECT_EQ(q->int64(0), 2);
  EXPECT_EQ(q->int64(1), 1);
}

TEST_F(Cli, FailedRestoresLeaveTheLedgerAndMakeNoSafetyCopy) {
  fs::path plain = dir.path / "plain.json", sealed = dir.path / "sealed.json";
  ASSERT_EQ(cli({"export", "--out", plain.string()}).status, 0);
  ASSERT_EQ(
      cli({"export", "--out", sealed.string(), "--encrypt", "--password-file", password.string()}).status, 0);
  // Makes the ledger differ from both backups. A restore that went through by mistake would bring
  // c1 back and show up in the dump.
  sql("DELETE FROM contributions");
  std::string before = dump();
  std::string text = slurp(plain);
  put(dir.path / "truncated.json", text.substr(0, text.size() - 40));
  std::string tampered = text;
  // find lands on the opening quote and + 1 on the A, so "Ann" becomes "Enn". The length and the
  // JSON stay valid, which leaves the checksum to notice the change.
  tampered[tampered.find("\"Ann\"") + 1] = 'E';
  put(dir.path / "tampered.json", tampered);
  put(dir.path / "wrong_password", "not the password\n");
  auto p = [&](const char* name) { return (dir.path / name).string(); };
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"restore", plain.string(), "--pin-file", wrong_pin.string()}, "Invalid PIN."},
      {{"restore", plain.string()},
       "The administrator PIN is needed: give --pin-file F (its first line), or run on a terminal to type "
       "it."},
      {{"restore", p("missing.json"), "--pin-file", pin.string()},
       "There is no file at " + p("missing.json") + "; check the path of the backup file."},
      {{"restore", p("truncated.json"), "--pin-file", pin.string()}, ""},
      {{"restore", p("tampered.json"), "--pin-file", pin.string()},
       "Backup checksum mismatch — file may be corrupted."},
      {{"restore", sealed.string(), "--pin-file", pin.string(), "--password-file", p("wrong_password")},
       "Decryption failed — wrong password or corrupted file."},
      // A sealed backup without a password: asked on a terminal, else refused.
      {{"restore", sealed.string(), "--pin-file", pin.string()},
       "The backup password is needed: give --password-file F (its first line), or run on a terminal to "
       "type it."},
      {{"import-online", p("missing.json"), "--pin-file", pin.string()},
       "There is no file at " + p("missing.json") + "; check the path of the online export file."},
      {{"import-online", plain.string(), "--pin-file", wrong_pin.string()}, "Invalid PIN."},
      {{"safety-copies", "--restore", "1", "--pin-file", pin.string()}, "No safety copy number 1."},
  };
  // The cases share one ledger, and each must leave it as it was for the next. The last case
  // relies on this: there is no copy number 1 because none of the earlier failures made one.
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << r.err;
    // An empty message marks a case whose wording is not fixed here, the cut-off JSON; it need
    // only be reported under the program's name.
    if (c.message.empty()) {
      EXPECT_TRUE(r.err.starts_with("shepherdfolio: ")) << r.err;
    } else {
      EXPECT_EQ(r.err, "shepherdfolio: " + c.message + "\n");
    }
    EXPECT_EQ(dump(), before) << r.err;
    EXPECT_EQ(safety_count(), 0u) << r.err;
  }
  // A password given for a plain backup is not needed, and does no harm.
  CliRun r = cli({"restore", plain.string(), "--merge", "--pin-file", pin.string(), "--password-file",
                  password.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("Merged ")) << r.err;
}

TEST_F(Cli, OnlineImportPreviewsImportsAndReplaces) {
  fs::path file = dir.path / "online.json";
  put(file, kOnlineExport);
  std::string before = dump();
  // No PIN file is given and there is no terminal to ask on, so status 0 also shows that a preview
  // needs no PIN.
  CliRun r = cli({"import-online", file.string(), "--preview"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"church_name\":\"Grace Online\""), std::string::npos) << r.out;
  EXPECT_EQ(dump(), before);

  r = cli({"import-online", file.string(), "--pin-file", pin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"imported_people\":1"), std::string::npos) << r.out;
  // The first line names pledges even at 0, while the "Changed" line leaves out tables that did
  // not change. The log row it counts is the import's own record.
  EXPECT_EQ(r.err,
            "Imported 1 households, 1 people, 1 contributions, 0 pledges.\n"
            "Changed: households 1 added; members 1 added; funds 1 added; contributions 1 added; "
            "backup_import_log 1 added.\n");
  // A merging import copies the ledger first too.
  EXPECT_EQ(safety_count(), 1u);
  // Reference for two later checks: the refused second import must leave this state, and putting
  // back the copy made before the replacement must return to it.
  std::string imported = dump();

  // The same export again is refused without --replace, and changes nothing.
  r = cli({"import-online", file.string(), "--pin-file", pin.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dump(), imported);

  r = cli({"import-online", file.string(), "--replace", "--pin-file", pin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count was 1 before the refused import and is 2 after the replacing one, so the refusal
  // made no copy.
  EXPECT_EQ(safety_count(), 2u);
  r = cli({"safety-copies"});
  EXPECT_NE(r.out.find("\timport-online-replace\t"), std::string::npos) << r.out;
  // The hand-entered member is gone; the copy still has it.
  r = cli({"safety-copies", "--restore", "1", "--pin-file", pin.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Copy 1 is the newest, taken just before the replacement, so it holds the hand-entered rows and
  // the first import together.
  EXPECT_EQ(dump(), imported);
}

TEST_F(Cli, PuttingBackWithAWrongPinChangesNothing) {
  fs::path file = dir.path / "b.json";
  ASSERT_EQ(cli({"export", "--out", file.string()}).status, 0);
  sql("DELETE FROM contributions");
  // Needed to make safety copy number 1, so that the put-back below fails on the PIN and not for
  // want of a copy.
  ASSERT_EQ(cli({"restore", file.string(), "--pin-file", pin.string()}).status, 0);
  sql("DELETE FROM contributions");
  std::string before = dump();
  CliRun r = cli({"safety-copies", "--restore", "1", "--pin-file", wrong_pin.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "shepherdfolio: Invalid PIN.\n");
  EXPECT_EQ(dump(), before);
  // Still the one copy from the restore above. A put-back that went ahead would have added a
  // second before touching the ledger.
  EXPECT_EQ(safety_count(), 1u);
}

// verify on whole, truncated, tampered and sealed files: the exit status, what
// it prints, and the ledger untouched (it opens none).
TEST_F(Cli, VerifyTellsWhetherABackupIsWholeAndWhatItHolds) {
  fs::path plain = dir.path / "plain.json", sealed = dir.path / "sealed.json";
  ASSERT_EQ(cli({"export", "--out", plain.string()}).status, 0);
  ASSERT_EQ(
      cli({"export", "--out", sealed.string(), "--encrypt", "--password-file", password.string()}).status, 0);
  const std::string before = dump();
  const std::string text = slurp(plain);
  // 16 is the length of the text searched for, from its first quote to the one that opens the
  // value, so the substring starts at the time itself. The time differs from run to run and is
  // therefore taken from the file.
  std::string exported_at = text.substr(text.find("\"exported_at\": \"") + 16);
  exported_at = exported_at.substr(0, exported_at.find('"'));

  CliRun r = run({"verify", plain.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole report is compared, including tables with no rows. The total of 25.00 is gift c1's
  // 2500 cents.
  EXPECT_EQ(r.out, "File: " + plain.string() +
                       " (plain backup)\n"
                       "Church: Grace Chapel\n"
                       "Exported: " +
                       exported_at +
                       "\n"
                       "Records:\n"
                       "  households             1\n"
                       "  members                1\n"
                       "  funds                  3\n"
                       "  pledges                0\n"
                       "  contributions          1\n"
                       "  contribution_audit     0\n"
                       "  statement_settings     0\n"
                       "  ledger_settings        0\n"
                       "  backup_import_log      0\n"
                       "  contribution_batches   0\n"
                       "Posted gifts: 1, totalling 25.00\n"
                       "Newest gift: 2024-05-01\n"
                       "The backup is whole: every checksum and every record checks out.\n");

  r = run({"verify", sealed.string(), "--password-file", password.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(sealed backup)\nChurch: Grace Chapel\n"), std::string::npos) << r.out;

  put(dir.path / "wrong_password", "not the password\n");
  std::string tampered = text;
  // The text replaced is 20 characters long and so is the new one. One cent more keeps the JSON
  // readable, so the checksum is what has to catch it.
  tampered.replace(tampered.find("\"amount_cents\": 2500"), 20, "\"amount_cents\": 2501");
  put(dir.path / "tampered.json", tampered);
  put(dir.path / "truncated.json", text.substr(0, text.size() / 2));
  // A row the ledger would refuse, in a document whose checksums match.
  auto doc = backup::read_backup(text);
  ASSERT_TRUE(doc && doc->carried);
  // The order of these steps matters: the data changes first, its checksum is worked out next, and
  // the carried checksum last, since that one takes the data checksum as input. With both
  // matching, verify gets past them and the zero amount is what it reports.
  doc->data.contributions.at(0).amount_cents = 0;
  doc->checksum_sha256 = backup::checksum_for_data(doc->data);
  doc->carried->checksum_sha256 = backup::checksum_for_carried(*doc->carried, doc->checksum_sha256);
  put(dir.path / "zero.json", backup::write_backup(*doc));
  r = run({"verify", (dir.path / "zero.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.out.ends_with("Posted gifts: 1, totalling 0.00\nNewest gift: 2024-05-01\n"
                      "The backup is not whole: 1 record breaks the ledger's rules.\n"
                      "  Gift c1: the amount must be above zero, not 0.\n"))
      << r.out;
  // A file that can be read but breaks a rule gives the report on standard output and this line on
  // standard error. The files in the cases below fail earlier and print nothing on standard
  // output.
  EXPECT_EQ(r.err, "shepherdfolio: " + (dir.path / "zero.json").string() + " is not whole.\n");

  auto p = [&](const char* name) { return (dir.path / name).string(); };
  struct Case {
    std::vector<std::string> args;
    std::string err;  // "" : any message starting with the program's name
  };
  const Case cases[] = {
      {{"verify", p("tampered.json")},
       "shepherdfolio: " + p("tampered.json") +
           " is not whole: Backup checksum mismatch — file may be corrupted.\n"},
      {{"verify", p("truncated.json")}, ""},
      {{"verify", sealed.string(), "--password-file", p("wrong_password")},
       "shepherdfolio: " + sealed.string() +
           " is not whole: Decryption failed — wrong password or corrupted file.\n"},
      {{"verify", sealed.string()},
       "shepherdfolio: The backup password is needed: give --password-file F (its first line), or run on a "
       "terminal to type it.\n"},
      {{"verify", p("missing.json")},
       "shepherdfolio: There is no file at " + p("missing.json") + "; check the path of the backup file.\n"},
  };
  for (const Case& c : cases) {
    // Called through run, without --db: verify would refuse that option with status 2 and never
    // reach the file.
    r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    if (c.err.empty())
      EXPECT_TRUE(r.err.starts_with("shepherdfolio: " + c.args[1] + " is not whole: ")) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Wrong command lines.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"verify"},
                                             {"verify", plain.string(), "--db", db.string()},
                                             {"verify", plain.string(), "--merge"}}) {
    r = run(args);
    // The three command lines lack the file, give --db, and give an option of restore. Their sizes
    // are 1, 4 and 3, so the number printed on failure tells which one it was.
    EXPECT_EQ(r.status, 2) << args.size();
  }
  // Checked once at the end, covering every verify run above: none of them changed a row or made a
  // safety copy.
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(safety_count(), 0u);
}

}  // namespace
