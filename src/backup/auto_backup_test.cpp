/*
 * Checks automatic sealed backups against real ledger files in temporary directories: naming,
 * pruning, change detection, failed writes and stored settings. Most tests build a seeded ledger
 * with a backup folder beside it and make backups at chosen instants, so the file names can be
 * predicted. Faults come from the folder itself or through the hooks, which act once the view is
 * taken or between pieces of the write. After a failure the tests compare the folder and the
 * ledger's records with copies taken before it. Some tests change the process itself (mount
 * namespace, file-size limit, signal handling), so the order of their clean-up matters.
 */
#include "backup/auto_backup.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
#include "db/settings.h"
#include "lib/auth.h"
#include "lib/test_util.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* kPassword = "correct horse battery";

// Counts from midnight UTC on 2 March 2026, and n may be negative: day(1, 3600) is
// 2026-03-03T01:00:00 and day(-5) is 25 February.
Instant day(int n, int seconds = 0) {
  return Instant(sys_days(2026y / 3 / 2).time_since_epoch()) + days(n) + std::chrono::seconds(seconds);
}

void seed(testutil::Ledger& l) {
  // Parents go in before children: the member names household h1, the contribution names m1 and
  // the audit entry names c1.
  l.sql(R"(
INSERT INTO church_profile VALUES (1, 'Grace Chapel', 'hash', '2024-01-01T00:00:00+00:00');
INSERT INTO households VALUES ('h1', 'Lee', 'c', 'u');
INSERT INTO members VALUES ('m1', 'h1', 'Ann', 'Lee', NULL, NULL, 1, 'c', 'u');
INSERT INTO contributions VALUES
  ('c1', 'm1', 'fund_tithe', NULL, 2500, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u');
INSERT INTO contribution_audit VALUES ('a1', 'c1', 'CREATE', 'admin', '{}', 'c');
)");
}

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, not as an error, so a missing file
  // shows up only in the comparison that follows.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back by the
// next one.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every name in `folder`, sorted.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory is iterated in no particular order; sorting makes two listings comparable with ==.
  std::sort(out.begin(), out.end());
  return out;
}

// The ledger's records, leaving out this module's own settings.
std::string records(testutil::Ledger& l) {
  // Successful and failed runs both write bookkeeping settings, so whole dumps would differ even
  // when no record did. Lines that mention those settings are dropped, and what remains must match
  // exactly.
  std::string all = l.dump();
  std::string kept;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    // The last line may lack a newline; it then ends where the dump does, and at = end + 1 stops
    // the loop.
    if (end == std::string::npos) end = all.size();
    std::string_view line(all.data() + at, end - at);
    if (line.find("local.auto_backup.") == std::string_view::npos) kept.append(line).append("\n");
    at = end + 1;
  }
  return kept;
}

// A ledger with automatic backups set up into its own "backups" folder.
struct Configured {
  // Must stay the first member: folder and ledger are initialised from it, in declaration order.
  testutil::Ledger l;
  fs::path folder = l.dir.path / "backups";
  fs::path ledger = l.s().db_path;
  std::string tag;

  explicit Configured(int keep = kDefaultKeep) {
    seed(l);
    fs::create_directory(folder);
    auto check = auth::hash_pin(kPassword);
    EXPECT_TRUE(check);
    EXPECT_TRUE(set_up_auto_backup(l.s().db.value, ledger, folder, *check, day(0)));
    // Options are written only when they differ from the default, so a plain Configured also
    // covers a ledger where the set-up alone has run.
    if (keep != kDefaultKeep) {
      EXPECT_TRUE(set_auto_backup_options(l.s().db.value, ledger, keep, 7));
    }
    // The tag is random, drawn during set-up, so it has to be read back before a backup's name can
    // be predicted.
    tag = config().tag;
  }
  AutoBackupConfig config() {
    // Read from the database at each call, so a test sees what the latest run stored and not an
    // earlier copy.
    auto c = read_auto_backup_config(l.s().db.value);
    EXPECT_TRUE(c && *c);
    // ASSERT_ macros cannot be used in a function that returns a value; after the failed
    // expectation an empty configuration is returned instead of dereferencing nothing.
    return c && *c ? **c : AutoBackupConfig{};
  }
  bool changed() { return changed_since_backup(config(), ledger_change_counter(ledger)); }
  bool copy = false;  // the snapshot copy instead of the WAL view
  std::expected<AutoBackupDone, std::string> run(Instant now, const AutoBackupHooks* hooks = nullptr,
                                                 AutoBackupProgress* progress = nullptr,
                                                 std::string_view password = kPassword) {
    // The caller's hooks are copied because they are const; the fixture's own `copy` then
    // overrides their copy_snapshot, so set s.copy and not the hook's field.
    AutoBackupHooks with = hooks ? *hooks : AutoBackupHooks{};
    with.copy_snapshot = copy;
    return run_auto_backup(l.s().db, ledger, password, now, progress, &with);
  }
  // The ledger's journal mode, from its file header (1: rollback journal, 2: WAL).
  int header_mode() {
    std::string head = slurp(ledger).substr(0, 20);
    // Offset 18 is the write version in SQLite's file header. A file shorter than 20 bytes gives
    // -1, which matches neither mode.
    return head.size() == 20 ? head[18] : -1;
  }
  std::vector<std::string> backups() {
    // Oldest first, since the names sort by date; list_auto_backups gives the opposite order. Only
    // the name is looked at here, so a folder or a link with a fitting name would be included.
    std::vector<std::string> out;
    for (const std::string& n : names(folder))
      if (read_auto_backup_name(n, tag)) out.push_back(n);
    return out;
  }
};

// Runs the rest of the test in a mount namespace of its own, so that what it
// mounts is seen by no other process; false where that is not allowed.
bool private_mounts() {
  // Needs root. The new namespace is not left again, so a caller must unmount what it mounted
  // before the temporary directory can be removed.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  // A new namespace can still pass its mounts on to the one it was copied from; making the whole
  // tree private, recursively from the root, stops that.
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(AutoBackupNames, NameTheDateTheLedgerAndWhatTheyAre) {
  // The seconds add up to 14:05:09. The 870 ms must be cut off, not rounded up to :10.
  std::string name = auto_backup_name(day(0, 14 * 3600 + 5 * 60 + 9) + milliseconds(870), "5f3a9c01");
  EXPECT_EQ(name, "shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c01.json");
  EXPECT_EQ(read_auto_backup_name(name, "5f3a9c01"), "2026-03-02T14:05:09+00:00");
  // Names sort as their dates do.
  EXPECT_LT(auto_backup_name(day(0, 86399), "5f3a9c01"), auto_backup_name(day(1), "5f3a9c01"));
  EXPECT_LT(auto_backup_name(day(9), "5f3a9c01"), auto_backup_name(day(10), "5f3a9c01"));

  // Each refused name but the empty one departs from the good form in a single respect, such as
  // the tag, a digit, the letter case or something added at either end. So the whole name has to
  // match, and a partial file never passes for a backup.
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {"shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c01.json", true},
      {"shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c02.json", false},  // another ledger's
      {"shepherdfolio-encrypted-backup-2026-03-02.json", false},                        // saved by hand
      {"shepherdfolio-desktop-backup-2026-03-02T140509Z-auto-5f3a9c01.json", false},
      {"shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c01.json.bak", false},
      {"shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c01.json.partial-a1b2c3", false},
      {"shepherdfolio-encrypted-backup-2026-03-02T14050xZ-auto-5f3a9c01.json", false},
      {"shepherdfolio-encrypted-backup-2026-03-02 140509Z-auto-5f3a9c01.json", false},
      {"shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5F3A9C01.json", false},
      {"xshepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c01.json", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_auto_backup_name(c.name, "5f3a9c01").has_value(), c.ours) << c.name;
  // A tag is always 8 lower-case hex digits.
  std::string tag = new_backup_tag();
  EXPECT_TRUE(read_auto_backup_name(auto_backup_name(day(0), tag), tag)) << tag;
  // Eight hexadecimal digits allow about 4.3 billion tags, so two draws that agree point to a
  // generator that is not random.
  EXPECT_NE(tag, new_backup_tag());
}

TEST(AutoBackupPruning, KeepsTheNewestAndNeverTouchesAnotherFile) {
  testutil::TempDir dir;
  fs::path folder = dir.path / "backups";
  fs::create_directory(folder);
  const std::string tag = "5f3a9c01";
  // Twelve backups, day 0 to day 11, each with its own content so that a survivor can be told from
  // the others.
  for (int i = 0; i < 12; ++i) put(folder / auto_backup_name(day(i), tag), "backup " + std::to_string(i));
  // The other ledger's files are dated 2020, older than the rest: pruning by date without looking
  // at the tag would take them first.
  std::vector<std::string> foreign = {
      "shepherdfolio-encrypted-backup-2026-01-01.json",                        // saved by hand
      "shepherdfolio-encrypted-backup-2020-01-01T000000Z-auto-00000000.json",  // another ledger's
      "shepherdfolio-encrypted-backup-2020-01-01T000000Z-auto-00000000.json.partial-x1y2z3",
      "notes.txt",
  };
  for (const std::string& n : foreign) put(folder / n, "not ours");
  // Named like ours but not a file of ours: a folder, and a link to a file elsewhere.
  fs::create_directory(folder / auto_backup_name(day(-5), tag));
  put(dir.path / "elsewhere.json", "precious");
  // The folder and the link are older than the twelve backups. If they counted, 14 less 10 would
  // make four removals instead of two, and these would be the first to go.
  fs::create_symlink(dir.path / "elsewhere.json", folder / auto_backup_name(day(-4), tag));
  // What an interrupted write of ours left.
  std::string partial = auto_backup_name(day(3, 1), tag) + ".partial-Ab12Cd";
  // Its date lies among the backups that are kept: a partial file goes because of what it is, not
  // because of its age.
  put(folder / partial, "half");

  auto removed = prune_auto_backups(folder, tag, 10);
  ASSERT_TRUE(removed) << removed.error();
  // 12 less 10 is 2, days 0 and 1. The partial file is removed as well but is not part of the
  // count.
  EXPECT_EQ(*removed, 2);
  std::vector<std::string> expected = foreign;
  for (int i = 2; i < 12; ++i) expected.push_back(auto_backup_name(day(i), tag));
  expected.push_back(auto_backup_name(day(-5), tag));
  expected.push_back(auto_backup_name(day(-4), tag));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(folder), expected);
  EXPECT_EQ(slurp(dir.path / "elsewhere.json"), "precious");
  EXPECT_EQ(slurp(folder / auto_backup_name(day(2), tag)), "backup 2");

  auto list = list_auto_backups(folder, tag);
  ASSERT_TRUE(list);
  // Twelve names with this tag are left in the folder, but the subfolder and the link are not
  // regular files and are not listed.
  ASSERT_EQ(list->size(), 10u);
  EXPECT_EQ((*list)[0].path.filename(), auto_backup_name(day(11), tag));
  EXPECT_EQ((*list)[0].date, "2026-03-13T00:00:00+00:00");
  // "backup 11" is 9 bytes long.
  EXPECT_EQ((*list)[0].size, 9u);

  // Keeping one: the newest stays.
  ASSERT_EQ(prune_auto_backups(folder, tag, 1), 9);
  EXPECT_EQ(list_auto_backups(folder, tag)->size(), 1u);
  // A missing folder is an error and not an empty list, so an unplugged drive can be told from a
  // folder that has no backups yet.
  EXPECT_EQ(list_auto_backups(dir.path / "gone", tag).error(), folder_missing_message(dir.path / "gone"));
}

TEST(AutoBackup, WritesASealedBackupThatRestoresTheLedger) {
  // Both ways of taking the view have to give the same results, so the whole test runs once with
  // each.
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "snapshot copy" : "WAL view");
    Configured s;
    s.copy = copy;
    EXPECT_TRUE(s.changed());
    std::string before = records(s.l);
    AutoBackupProgress progress;
    auto done = s.run(day(1, 3600), nullptr, &progress);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->path, s.folder / auto_backup_name(day(1, 3600), s.tag));
    EXPECT_EQ(done->bytes, fs::file_size(done->path));
    EXPECT_EQ(done->removed, 0);
    EXPECT_EQ(progress.stage.load(), AutoBackupStage::Idle);
    // Only the backup in the folder; beside the ledger no snapshot, no WAL,
    // and the ledger back in its rollback-journal mode.
    EXPECT_EQ(names(s.folder), std::vector<std::string>({done->path.filename().string()}));
    // A leftover -wal, -shm or snapshot file would fail here. The lock file is allowed to remain.
    for (const auto& e : fs::directory_iterator(s.ledger.parent_path())) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "church.sqlite" || n == "backups" || n.ends_with(".auto-backup.lock")) << n;
    }
    EXPECT_EQ(s.header_mode(), 1);
    EXPECT_EQ(records(s.l), before);

    AutoBackupConfig c = s.config();
    EXPECT_EQ(c.last_at, "2026-03-03T01:00:00+00:00");
    EXPECT_EQ(c.last_file, done->path.filename().string());
    EXPECT_FALSE(s.changed());

    // The file is a sealed backup of the ledger as it was: restored over a
    // changed ledger, it brings that state back.
    std::string text = slurp(done->path);
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"shepherdfolio-desktop-backup-encrypted\""));
    // Children are deleted before parents, the reverse of the order seed() inserts them in.
    s.l.sql("DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM members;");
    auto restored = import_encrypted_backup(s.l.s().db.value, text, kPassword, true);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(records(s.l), before);
    // Same text and arguments as the restore that has just worked, so the password alone makes the
    // difference.
    EXPECT_FALSE(import_encrypted_backup(s.l.s().db.value, text, "another password", true));
  }
}

TEST(AutoBackup, TellsWhetherTheLedgerChangedSinceTheLastBackup) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "snapshot copy" : "WAL view");
    Configured s;
    s.copy = copy;
    ASSERT_TRUE(s.run(day(1)));
    EXPECT_FALSE(s.changed());
    // Its own settings do not count as a change.
    ASSERT_TRUE(set_auto_backup_options(s.l.s().db.value, s.ledger, 5, 3));
    ASSERT_TRUE(record_auto_backup_failure(s.l.s().db.value, s.ledger, "x", day(1)));
    // Both calls commit to the ledger and so raise its change counter; clean_counter has to move
    // along with it, or the module's own notes would ask for a new backup.
    EXPECT_FALSE(s.changed());
    EXPECT_EQ(s.config().keep, 5);
    EXPECT_EQ(s.config().warn_days, 3);

    // A change by this connection, then one by another program on the file.
    s.l.sql("INSERT INTO households VALUES ('h2', 'Kim', 'c', 'u')");
    EXPECT_TRUE(s.changed());
    ASSERT_TRUE(s.run(day(2)));
    EXPECT_FALSE(s.changed());
    {
      // A second connection commits as another program would, raising the file's counter while
      // clean_counter stays behind. The block closes it before the next backup, because SQLite
      // cannot take a file out of WAL mode while another connection has it open.
      auto other = db::open(s.ledger.string());
      ASSERT_TRUE(other);
      ASSERT_TRUE(db::exec(*other, "UPDATE households SET name = 'Kimm' WHERE id = 'h2'"));
    }
    EXPECT_TRUE(s.changed());
    // A failure leaves it changed.
    ASSERT_TRUE(record_auto_backup_failure(s.l.s().db.value, s.ledger, "x", day(2)));
    // Noting the failure commits too, but must not bring the two counters back into step while a
    // real change is waiting for its backup.
    EXPECT_TRUE(s.changed());

    // Changes made after the view was taken, by this connection and by
    // another program, are not in the backup: still changed afterwards.
    struct After {
      const char* who;
      std::function<void()> change;
    } afters[] = {
        {"this connection", [&] { s.l.sql("INSERT INTO households VALUES ('h3', 'Ray', 'c', 'u')"); }},
        {"another program",
         [&] {
           auto other = db::open(s.ledger.string());
           ASSERT_TRUE(other);
           ASSERT_TRUE(db::exec(*other, "INSERT INTO households VALUES ('h4', 'Zed', 'c', 'u')"));
         }},
    };
    // Days 1 and 2 are used up; each round takes two more, 3 and 4, then 5 and 6, so each backup
    // is later than the one before.
    int n = 3;
    for (const After& a : afters) {
      SCOPED_TRACE(a.who);
      AutoBackupHooks hooks;
      // The hook runs with no lock held, so it can write to the ledger in the middle of a backup
      // without blocking.
      hooks.after_snapshot = a.change;
      auto done = s.run(day(n++), &hooks);
      ASSERT_TRUE(done) << done.error();
      // In the WAL pass this commit does not raise the file's counter, so comparing counters alone
      // would wrongly call the ledger unchanged.
      EXPECT_TRUE(s.changed());
      EXPECT_EQ(slurp(done->path).find("Zed"), std::string::npos);
      EXPECT_EQ(s.header_mode(), 1);
      // The next one holds it and is clean.
      ASSERT_TRUE(s.run(day(n++)));
      EXPECT_FALSE(s.changed());
    }
    // Setting up again (another folder or password) asks for a fresh backup.
    ASSERT_TRUE(set_up_auto_backup(s.l.s().db.value, s.ledger, s.folder, *auth::hash_pin(kPassword), day(9)));
    // Folder and password are the same as before here: the set-up by itself is enough to drop the
    // clean state.
    EXPECT_TRUE(s.changed());
  }
}

// A program that ended during a backup leaves the ledger in WAL mode: that
// counts as changed, and the next backup puts the ledger back.
TEST(AutoBackup, ALedgerLeftInWalModeCountsAsChangedUntilTheNextBackup) {
  Configured s;
  ASSERT_TRUE(s.run(day(1)));
  EXPECT_FALSE(s.changed());
  ASSERT_TRUE(db::exec(s.l.s().db.value, "PRAGMA journal_mode = WAL"));
  EXPECT_EQ(s.header_mode(), 2);
  // The counter is missing here, not zero. No record was touched since the backup, so the journal
  // mode alone makes the ledger count as changed.
  EXPECT_FALSE(ledger_change_counter(s.ledger));
  EXPECT_TRUE(s.changed());
  ASSERT_TRUE(s.run(day(2)));
  EXPECT_EQ(s.header_mode(), 1);
  EXPECT_FALSE(s.changed());
}

TEST(AutoBackup, KeepsTheNewestNOfItsOwnOverManyDays) {
  Configured s(3);
  // Dated before the backups made below, so it would be the first to go if files saved by hand
  // were counted.
  put(s.folder / "shepherdfolio-encrypted-backup-2026-03-01.json", "saved by hand");
  for (int i = 1; i <= 5; ++i) {
    s.l.sql("INSERT INTO households VALUES ('d" + std::to_string(i) + "', 'Day', 'c', 'u')");
    auto done = s.run(day(i));
    ASSERT_TRUE(done) << done.error();
    // With three kept, days 1 to 3 fill the folder; day 4 then pushes out day 1, and day 5 pushes
    // out day 2.
    EXPECT_EQ(done->removed, i > 3 ? 1 : 0);
  }
  EXPECT_EQ(s.backups(),
            (std::vector<std::string>{auto_backup_name(day(3), s.tag), auto_backup_name(day(4), s.tag),
                                      auto_backup_name(day(5), s.tag)}));
  EXPECT_EQ(slurp(s.folder / "shepherdfolio-encrypted-backup-2026-03-01.json"), "saved by hand");
  // Two within one second get two names, in order.
  ASSERT_TRUE(s.run(day(5) + milliseconds(200)));
  // The 200 ms are cut off, which gives the name day(5) already has; the backup moves on to the
  // next free second, T000001Z.
  EXPECT_EQ(s.backups().back(), auto_backup_name(day(5, 1), s.tag));
}

TEST(AutoBackup, AWrongPasswordWritesNothingAndIsNoted) {
  Configured s;
  ASSERT_TRUE(s.run(day(1)));
  std::vector<std::string> before = names(s.folder);
  auto r = s.run(day(2), nullptr, nullptr, "not the password");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPasswordMismatch);
  // The password is checked before the folder is written to, so not even a partial file appears.
  EXPECT_EQ(names(s.folder), before);
  EXPECT_EQ(s.config().failure, std::string(kPasswordMismatch));
  EXPECT_EQ(s.config().failed_at, "2026-03-04T00:00:00+00:00");
  // The next good one clears the note.
  s.l.sql("INSERT INTO households VALUES ('h2', 'Kim', 'c', 'u')");
  ASSERT_TRUE(s.run(day(3)));
  EXPECT_FALSE(s.config().failure);
  EXPECT_FALSE(s.config().failed_at);
}

TEST(AutoBackup, AMissingFolderIsSaidAndTheLedgerStaysAsItWas) {
  Configured s;
  // fs::remove deletes only an empty folder, which this one still is before the first backup.
  fs::remove(s.folder);
  std::string before = records(s.l);
  auto r = s.run(day(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), folder_missing_message(s.folder));
  EXPECT_EQ(r.error(),
            "Backup folder not found: " + s.folder.string() +
                ". Connect the drive that holds it, or choose another folder in the Backup tab; the "
                "ledger is unaffected.");
  // The run must not create the folder: with the drive unplugged, the backup would land on this
  // disk under the drive's path.
  EXPECT_FALSE(fs::exists(s.folder));
  EXPECT_EQ(records(s.l), before);
  EXPECT_EQ(s.config().failure, r.error());
  EXPECT_TRUE(s.changed());
  // The folder back (the stick plugged in again): the backup is made.
  fs::create_directory(s.folder);
  ASSERT_TRUE(s.run(day(2)));
  EXPECT_EQ(s.backups().size(), 1u);
}

TEST(AutoBackup, AReadOnlyFolderKeepsItsBackupsAndGetsNoPartialFile) {
  Configured s;
  ASSERT_TRUE(s.run(day(1)));
  s.l.sql("INSERT INTO households VALUES ('h2', 'Kim', 'c', 'u')");
  std::vector<std::string> before = names(s.folder);
  std::string first = slurp(s.folder / before[0]);
  bool mounted = private_mounts();
  if (mounted) {
    // Root writes through permissions: a read-only mount of the folder.
    ASSERT_EQ(::mount(s.folder.c_str(), s.folder.c_str(), nullptr, MS_BIND, nullptr), 0);
    // A bind mount ignores the read-only flag when it is first made; only a remount applies it.
    ASSERT_EQ(::mount(nullptr, s.folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  } else {
    // Without root, taking away the write permission is enough. Read and execute stay, so the
    // folder can still be listed.
    fs::permissions(s.folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  std::string ledger_before = records(s.l);
  auto r = s.run(day(2));
  // Undone before the first ASSERT, which leaves the test on failure and would keep the temporary
  // directory from being removed.
  if (mounted) ::umount(s.folder.c_str());
  fs::permissions(s.folder, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Automatic backup not written: Cannot write to the folder " +
                                    s.folder.string() + ": "))
      << r.error();
  EXPECT_TRUE(r.error().ends_with("The backups already in the folder are kept; the ledger is unchanged."))
      << r.error();
  EXPECT_EQ(names(s.folder), before);
  EXPECT_EQ(slurp(s.folder / before[0]), first);
  EXPECT_EQ(records(s.l), ledger_before);
  EXPECT_EQ(s.config().failure, r.error());
}

// A full disk, two ways: a small file system where one can be mounted, and
// a file-size limit, which every system allows.
TEST(AutoBackup, AFullFolderKeepsItsBackupsAndGetsNoPartialFile) {
  for (bool tmpfs : {true, false}) {
    SCOPED_TRACE(tmpfs ? "small file system" : "file-size limit");
    Configured s;
    // Only the pass that needs a mount is skipped; the file-size pass still runs.
    if (tmpfs && !private_mounts()) continue;
    if (tmpfs) {
      ASSERT_EQ(::mount("tmpfs", s.folder.c_str(), "tmpfs", 0, "size=12k"), 0);
    }
    ASSERT_TRUE(s.run(day(1))) << "the first backup fits";
    std::vector<std::string> before = names(s.folder);
    std::string first = slurp(s.folder / before[0]);
    // The ledger grows beyond what the folder can take.
    std::string memo(2000, 'x');
    for (int i = 0; i < 20; ++i)
      s.l.sql("INSERT INTO households VALUES ('g" + std::to_string(i) + "', '" + memo + "', 'c', 'u')");
    std::string ledger_before = records(s.l);

    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with "File too large", the error this test is about.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    AutoBackupHooks hooks;
    bool limited = false;
    if (!tmpfs) {
      // Past the snapshot, no file may grow beyond 8 KiB.
      hooks.after_snapshot = [&] {
        // The limit covers the whole process, so it is set only once the view has been taken. Only
        // the soft limit is lowered; the hard one stays, so the old value can be put back without
        // privileges.
        rlimit small = old;
        small.rlim_cur = 8192;
        limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
      };
    }
    auto r = s.run(day(2), &hooks);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    if (!tmpfs) {
      // Shows that the hook ran and the limit took hold, so that the failure below has the
      // intended cause.
      EXPECT_TRUE(limited);
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("Automatic backup not written: Cannot write " + s.folder.string() + "/"))
        << r.error();
    EXPECT_TRUE(r.error().find(tmpfs ? "No space left on device" : "File too large") != std::string::npos)
        << r.error();
    EXPECT_EQ(names(s.folder), before);
    EXPECT_EQ(slurp(s.folder / before[0]), first);
    EXPECT_EQ(records(s.l), ledger_before);
    EXPECT_TRUE(s.changed());
    if (tmpfs) ::umount(s.folder.c_str());
  }
}

TEST(AutoBackup, AFolderRemovedWhileWritingLeavesNoFileUnderABackupsName) {
  Configured s;
  ASSERT_TRUE(s.run(day(1)));
  s.l.sql("INSERT INTO households VALUES ('h2', 'Kim', 'c', 'u')");
  std::vector<std::string> before = names(s.folder);
  fs::path unplugged = s.l.dir.path / "unplugged";
  AutoBackupHooks hooks;
  hooks.before_write = [&](uint64_t written) {
    // Waits until the first piece is written, so that a partial file exists, then moves the folder
    // away once; the exists check keeps later calls from trying again. A file that is already open
    // stays open, but its path is gone.
    if (written > 0 && fs::exists(s.folder)) fs::rename(s.folder, unplugged);
  };
  auto r = s.run(day(2), &hooks);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Automatic backup not written: Cannot write " + s.folder.string() + "/"))
      << r.error();
  // On the stick: the backups it had, and at most the write's partial file.
  std::vector<std::string> after = names(unplugged);
  std::erase_if(after, [](const std::string& n) { return n.find(".partial-") != std::string::npos; });
  EXPECT_EQ(after, before);
  // Plugged in again: the next backup is made, and the leftover goes.
  fs::rename(unplugged, s.folder);
  ASSERT_TRUE(s.run(day(3)));
  EXPECT_EQ(s.backups().size(), 2u);
  // Two names in total and two backups: the partial file left by the interrupted write has been
  // cleared away.
  EXPECT_EQ(names(s.folder).size(), 2u);
}

TEST(AutoBackup, ACancelWritesNothingAndIsNoFailure) {
  Configured s;
  ASSERT_TRUE(s.run(day(1)));
  s.l.sql("INSERT INTO households VALUES ('h2', 'Kim', 'c', 'u')");
  std::vector<std::string> before = names(s.folder);
  AutoBackupProgress progress;
  AutoBackupHooks hooks;
  hooks.before_write = [&](uint64_t written) {
    // Cancels only after the first piece, when there is already a partial file that must not stay
    // behind.
    if (written > 0) progress.work.cancel.store(true);
  };
  auto r = s.run(day(2), &hooks, &progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCancelled);
  EXPECT_EQ(names(s.folder), before);
  // A cancel is the user's own choice, so no failure is stored for the header to show.
  EXPECT_FALSE(s.config().failure);
  EXPECT_TRUE(s.changed());
}

TEST(AutoBackup, OneProgramAtATimeWritesALedgersBackup) {
  Configured s;
  fs::path lock = s.ledger;
  // += appends to the file name, where / would look for a folder; the lock sits beside the ledger
  // as LEDGER.auto-backup.lock.
  lock += ".auto-backup.lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file, not to the process, so this descriptor shuts out the
  // backup's own open of the same file just as another program would.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as another program writing one would
  auto r = s.run(day(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kAnotherInstance);
  EXPECT_TRUE(names(s.folder).empty());
  EXPECT_FALSE(s.config().failure);
  ::close(fd);
  // Closing the descriptor released the lock. The same instant can be used again, as the refused
  // run wrote nothing.
  EXPECT_TRUE(s.run(day(1)));
}

TEST(AutoBackup, NothingIsWrittenUntilSetUp) {
  testutil::Ledger l;
  auto c = read_auto_backup_config(l.s().db.value);
  ASSERT_TRUE(c);
  // Two levels: the read itself succeeds, and the empty optional inside says that nothing is set
  // up.
  EXPECT_FALSE(*c);
  auto r = run_auto_backup(l.s().db, l.s().db_path, kPassword, day(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNotSetUp);
  // A folder that is not absolute (written by hand) does not count as set up.
  ASSERT_TRUE(db::set_setting(l.s().db.value, "local.auto_backup.folder", "relative/folder"));
  ASSERT_TRUE(db::set_setting(l.s().db.value, "local.auto_backup.password_check", "x"));
  ASSERT_TRUE(db::set_setting(l.s().db.value, "local.auto_backup.tag", "5f3a9c01"));
  EXPECT_FALSE(*read_auto_backup_config(l.s().db.value));

  // Turned off, it forgets all but the tag, and the backups stay.
  Configured s;
  ASSERT_TRUE(s.run(day(1)));
  ASSERT_TRUE(turn_off_auto_backup(s.l.s().db.value, s.ledger));
  EXPECT_FALSE(*read_auto_backup_config(s.l.s().db.value));
  EXPECT_EQ(s.backups().size(), 1u);
  auto left = db::list_settings(s.l.s().db.value, "local.auto_backup.");
  ASSERT_TRUE(left);
  // The tag has to survive: with a new one, the backups already in the folder would no longer be
  // recognised as this ledger's after a later set-up.
  EXPECT_EQ(*left, (std::vector<db::Setting>{{"local.auto_backup.tag", s.tag}}));
}

TEST(AutoBackup, OptionsOutOfRangeReadAsTheirDefaults) {
  Configured s;
  struct Case {
    const char* keep;
    const char* warn;
    // The cases cover the values just outside each range, the two ends themselves (1 and 1000, 1
    // and 365), text that is no number, and a digit with a space before or after it, which is not
    // trimmed.
    int want_keep, want_warn;
  } cases[] = {{"0", "0", 10, 7}, {"1001", "366", 10, 7},     {"x", "", 10, 7},
               {"1", "1", 1, 1},  {"1000", "365", 1000, 365}, {" 5", "5 ", 10, 7}};
  for (const Case& c : cases) {
    // Stored directly as text, because set_auto_backup_options takes integers and could not
    // produce entries such as "x" or " 5".
    ASSERT_TRUE(db::set_setting(s.l.s().db.value, "local.auto_backup.keep", c.keep));
    ASSERT_TRUE(db::set_setting(s.l.s().db.value, "local.auto_backup.warn_days", c.warn));
    EXPECT_EQ(s.config().keep, c.want_keep) << c.keep;
    EXPECT_EQ(s.config().warn_days, c.want_warn) << c.warn;
  }
}

}  // namespace
}  // namespace backup
