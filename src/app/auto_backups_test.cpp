/*
 * Runs the automatic backups as a whole: commands, tick() and begin_close() act on a real ledger,
 * and the outcome is read from the status JSON and the files in the backup folder. The clock and
 * the keyring belong to the test, and a hook inside the backup lets it count or cancel a run at a
 * fixed point. Backups run on the runner's own thread, so wait_idle() comes before a look at the
 * folder. Another start of the program is played by opening the same ledger file again, and
 * Desk::use() must reach that state before its first status or tick.
 */
#include "app/auto_backups.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/startup.h"
#include "backup/auto_backup.h"
#include "backup/backup_encrypted.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"

namespace auto_backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* kPassword = "correct horse battery";

// A keyring in memory, counting its calls; `broken` makes every call fail.
struct FakeKeyring {
  std::map<std::string, std::string> items;
  std::string broken;
  // Counted before `broken` is looked at, so failed look-ups count too.
  int lookups = 0;

  // The three functions point back at this object: a later change to `items` or `broken` shows at
  // once in stores already handed out, and the object must outlive them and stay where it is.
  secrets::SecretStore store() {
    secrets::SecretStore s;
    s.lookup = [this](const std::string& tag) -> std::expected<std::optional<std::string>, std::string> {
      ++lookups;
      if (!broken.empty()) return std::unexpected(broken);
      auto it = items.find(tag);
      // A tag that was never kept is a success with nothing in it, unlike an error, which stands
      // for a keyring that cannot be asked.
      if (it == items.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    s.store = [this](const std::string& tag, std::string_view pw) -> std::expected<void, std::string> {
      if (!broken.empty()) return std::unexpected(broken);
      items[tag] = std::string(pw);
      return {};
    };
    s.clear = [this](const std::string& tag) -> std::expected<void, std::string> {
      if (!broken.empty()) return std::unexpected(broken);
      items.erase(tag);
      return {};
    };
    return s;
  }
};

// Directory order is unspecified, hence the sort. Every entry counts, so a leftover partial file
// would upset the counts in the tests. Throws when the folder is gone.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Binary, because the caller compares raw header bytes. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One field of the status, as JSON text.
std::string field(const std::string& status, const char* key) {
  // Strings come back without their quotes, numbers as written ("2"), so a JSON null and the
  // string "null" look alike here. A missing key fails the test but returns "", since gtest's
  // ASSERT macros need a function returning void.
  auto doc = json::parse(status);
  EXPECT_TRUE(doc) << status;
  if (!doc) return "";
  auto v = json::root(*doc).find(key);
  EXPECT_TRUE(v) << key;
  if (!v) return "";
  if (v->is_string()) return std::string(v->string());
  if (v->is_null()) return "null";
  if (v->is_bool()) return v->boolean() ? "true" : "false";
  return std::string(v->raw());
}

std::string set_up_args(const fs::path& folder, const std::string& password, bool remember) {
  JsonWriter w;
  w.begin_object();
  w.field("folder", folder.string());
  w.field("password", password);
  w.field("remember", remember);
  w.end_object();
  return w.out;
}

// An open ledger with a clock the test moves, a keyring in memory and a
// folder for the backups.
struct Desk {
  testutil::Ledger l;
  FakeKeyring keyring;
  // 2 March 2026, 09:00 UTC; the first backup's `last_at` is compared with this instant.
  Instant now = Instant(sys_days(2026y / 3 / 2).time_since_epoch()) + hours(9);
  // Built from `l`, so it has to stay declared after it: members are initialized in declaration
  // order.
  fs::path folder = l.dir.path / "stick";

  Desk() {
    fs::create_directory(folder);
    use(l.s());
  }
  // The clock reads `now` at each call, so moving `now` moves time for every state attached to
  // this Desk, which therefore has to outlive their use of it. The keyring must be replaced before
  // the first look-up, which happens once per start and would otherwise go to the desktop's own.
  void use(AppState& s) {
    s.clock = [this] { return now; };
    // The clock moves by days here: the idle lock (tested with the session)
    // would close the session between two changes.
    s.security.idle_lock_minutes = 0;
    s.auto_backups->keyring = keyring.store();
  }
  void set_up(bool remember = false) { l.ok("set_up_auto_backup", set_up_args(folder, kPassword, remember)); }
  // `name` goes into the JSON unescaped, so it must hold no quotes or backslashes.
  void change(const std::string& name = "Lee") { l.ok("create_household", "{\"name\": \"" + name + "\"}"); }
  std::string status() { return l.ok("auto_backup_status"); }
  std::vector<std::string> backups() { return names(folder); }
  void tick() {
    auto_backup::tick(l.s());
    wait_idle(l.s());
  }
};

// The limit is 24 hours elapsed, not a new calendar date: 23 hours after 09:00 it is already 3
// March, 08:00, and still nothing is made; one hour more makes exactly 24 and the second backup is
// written.
TEST(AutoBackups, MadeAtMostOnceADayWhileOpenAndOnlyAfterAChange) {
  Desk d;
  d.set_up();
  EXPECT_EQ(field(d.status(), "configured"), "true");
  EXPECT_EQ(field(d.status(), "password"), "entered");
  EXPECT_EQ(field(d.status(), "changed"), "true");  // nothing backed up yet
  d.tick();
  ASSERT_EQ(d.backups().size(), 1u);
  EXPECT_EQ(field(d.status(), "last_at"), "2026-03-02T09:00:00+00:00");
  EXPECT_EQ(field(d.status(), "last_file"), d.backups()[0]);
  EXPECT_EQ(field(d.status(), "outcome"), "written");
  EXPECT_EQ(field(d.status(), "changed"), "false");

  // A change the same day waits for the next day.
  d.change();
  d.now += hours(23);
  d.tick();
  EXPECT_EQ(d.backups().size(), 1u);
  EXPECT_EQ(field(d.status(), "changed"), "true");
  d.now += hours(1);
  d.tick();
  EXPECT_EQ(d.backups().size(), 2u);
  // Days without a change make none.
  d.now += days(3);
  d.tick();
  EXPECT_EQ(d.backups().size(), 2u);
}

TEST(AutoBackups, ClosingAfterAChangeWaitsForABackupAndWithoutOneDoesNot) {
  Desk d;
  d.set_up();
  d.tick();
  ASSERT_EQ(d.backups().size(), 1u);
  EXPECT_FALSE(begin_close(d.l.s())) << "nothing changed";

  d.change();
  d.now += minutes(5);  // the daily one is not due; closing makes one all the same
  EXPECT_TRUE(begin_close(d.l.s()));
  wait_idle(d.l.s());
  EXPECT_EQ(d.backups().size(), 2u);
  EXPECT_EQ(field(d.status(), "changed"), "false");
  EXPECT_EQ(field(d.status(), "closing"), "true");
  EXPECT_EQ(field(d.status(), "attempts"), "2");
  // Two attempts in all, one of them made before the close was asked for: 2 - 1 = 1.
  EXPECT_EQ(field(d.status(), "closing_attempts"), "1") << "the one the close made";
  EXPECT_FALSE(begin_close(d.l.s()));
}

TEST(AutoBackups, ACancelledBackupOnClosingLeavesTheLedgerAndWritesNothing) {
  Desk d;
  d.set_up();
  d.change();
  std::string before = d.l.dump();
  // Cancelling from the hook places the request at a known point, once the snapshot is taken,
  // instead of racing the backup's thread.
  d.l.s().auto_backups->hooks.after_snapshot = [&] { cancel(d.l.s()); };
  EXPECT_TRUE(begin_close(d.l.s()));
  wait_idle(d.l.s());
  EXPECT_TRUE(d.backups().empty());
  EXPECT_EQ(field(d.status(), "outcome"), "cancelled");
  EXPECT_EQ(field(d.status(), "changed"), "true");
  // A cancel is the user's choice and not a failure, so there is nothing to report; `changed`
  // stays true because the ledger is still not backed up.
  EXPECT_EQ(field(d.status(), "failure"), "null");
  // The ledger holds every record it held, in its own journal mode.
  std::string after = d.l.dump();
  EXPECT_EQ(after, before);
  // Bytes 18 and 19 of an SQLite file are its write and read format versions: 1 means a rollback
  // journal, 2 means WAL. Both must still be 1 after the cancelled run.
  EXPECT_EQ(slurp(d.l.s().db_path).substr(18, 2), std::string("\x01\x01", 2));
}

TEST(AutoBackups, TheKeyringsPasswordIsUsedWhenItIsTheOneSetUp) {
  Desk d;
  d.set_up(true);
  EXPECT_EQ(field(d.status(), "password"), "keyring");
  ASSERT_EQ(d.keyring.items.size(), 1u);
  EXPECT_EQ(d.keyring.items.begin()->second, kPassword);

  // The next start looks it up once and backs up with it.
  auto again = app::open_ledger(d.l.s().db_path);
  ASSERT_TRUE(again);
  AppState& s = **again;
  d.use(s);
  // The first status has it looked up, in the background.
  EXPECT_EQ(field(status_json(s), "password"), "looking");
  wait_idle(s);
  // Both states share this one keyring, so a count of 1 also shows that setting up stored the
  // password without looking it up.
  EXPECT_EQ(d.keyring.lookups, 1);
  EXPECT_EQ(field(status_json(s), "password"), "keyring");
  EXPECT_TRUE(d.backups().empty()) << "a look-up makes no backup";
  auto_backup::tick(s);
  wait_idle(s);
  EXPECT_EQ(d.backups().size(), 1u);
  auto_backup::tick(s);
  wait_idle(s);
  EXPECT_EQ(d.keyring.lookups, 1) << "once per start";

  // The password is nowhere in the ledger, nor in any status.
  std::string dump = testutil::dump(s.db.value);
  EXPECT_EQ(dump.find(kPassword), std::string::npos);
  EXPECT_EQ(status_json(s).find(kPassword), std::string::npos);
}

TEST(AutoBackups, AChangedPasswordInTheKeyringWritesNothingAndTheHeaderSaysSo) {
  Desk d;
  d.set_up(true);
  // The first state still holds the right password in memory, so only a new start, which has to
  // ask the keyring, meets the changed one.
  d.keyring.items.begin()->second = "changed elsewhere";
  auto again = app::open_ledger(d.l.s().db_path);
  ASSERT_TRUE(again);
  AppState& s = **again;
  d.use(s);
  auto_backup::tick(s);
  wait_idle(s);
  EXPECT_TRUE(d.backups().empty());
  std::string st = status_json(s);
  EXPECT_EQ(field(st, "password"), "needed");
  EXPECT_EQ(field(st, "keyring_problem"), kKeyringMismatch);
  EXPECT_EQ(field(st, "failure"), kKeyringMismatch);

  // Entered by hand: a wrong one is refused, the right one resumes them.
  auto wrong =
      testutil::err(s, "enter_auto_backup_password", "{\"password\": \"nope nope\", \"remember\": false}");
  EXPECT_EQ(wrong, kNotThePassword);
  testutil::ok(s, "enter_auto_backup_password",
               std::string("{\"password\": \"") + kPassword + "\", \"remember\": true}");
  EXPECT_EQ(d.keyring.items.begin()->second, kPassword) << "kept again in the keyring";
  // The clock has not moved since the refused try, so this backup shows that entering the right
  // password lifts the refusal at once, with no hour to wait.
  auto_backup::tick(s);
  wait_idle(s);
  EXPECT_EQ(d.backups().size(), 1u);
  EXPECT_EQ(field(status_json(s), "failure"), "null");
}

TEST(AutoBackups, WithoutAKeyringThePasswordIsAskedOncePerStart) {
  Desk d;
  d.keyring.broken = "no keyring can be reached here (no desktop session bus)";
  // A keyring that fails does not fail the set-up: the command succeeds with a note, and the
  // password is held as "entered" although `remember` was asked for.
  std::string note = d.l.ok("set_up_auto_backup", set_up_args(d.folder, kPassword, true));
  EXPECT_EQ(
      field(note, "note"),
      "The keyring could not keep the password (no keyring can be reached here (no desktop session bus)); "
      "it will be asked for once each time ShepherdFolio starts.");
  EXPECT_EQ(field(d.status(), "password"), "entered");
  auto again = app::open_ledger(d.l.s().db_path);
  ASSERT_TRUE(again);
  AppState& s = **again;
  d.use(s);
  auto_backup::tick(s);
  wait_idle(s);
  EXPECT_TRUE(d.backups().empty());
  std::string st = status_json(s);
  EXPECT_EQ(field(st, "password"), "needed");
  EXPECT_EQ(
      field(st, "keyring_problem"),
      "The keyring could not be asked for the backup password: no keyring can be reached here (no desktop "
      "session bus).");
  EXPECT_EQ(field(st, "failure"), "null") << "waiting for a password is no failure";
  EXPECT_EQ(testutil::err(s, "run_auto_backup_now"), kPasswordNeeded);
  EXPECT_FALSE(begin_close(s)) << "nothing to back up with: the window closes at once";
  testutil::ok(s, "enter_auto_backup_password",
               std::string("{\"password\": \"") + kPassword + "\", \"remember\": false}");
  testutil::ok(s, "run_auto_backup_now");
  wait_idle(s);
  EXPECT_EQ(d.backups().size(), 1u);
}

TEST(AutoBackups, AMissingFolderIsToldOnceAndTriedAgainWhenItIsBack) {
  Desk d;
  d.set_up();
  // Removes only an empty directory, which works because no backup has been written yet.
  fs::remove(d.folder);
  d.tick();
  std::string st = d.status();
  EXPECT_EQ(field(st, "failure"), backup::folder_missing_message(d.folder));
  EXPECT_EQ(field(st, "folder_found"), "false");
  EXPECT_EQ(field(st, "outcome"), "failed");
  EXPECT_FALSE(begin_close(d.l.s())) << "no folder: the window closes at once";
  // Clears the record of the close just asked for, so that what follows runs as in a window that
  // stays open.
  d.l.s().auto_backups->close_requested = false;
  // The ledger stays usable.
  d.change("Kim");
  // Plugged in again within the hour: the next tick makes it.
  fs::create_directory(d.folder);
  // One minute is enough here, while a write that failed waits an hour: a missing folder is tried
  // again as soon as it is back.
  d.now += minutes(1);
  d.tick();
  EXPECT_EQ(d.backups().size(), 1u);
  EXPECT_EQ(field(d.status(), "failure"), "null");
}

// Makes `folder` read-only for this process: a read-only mount of it in a
// mount namespace of the test's own for root (who writes through
// permissions), its permissions otherwise. Undone by the returned function.
std::function<void()> read_only(const fs::path& folder) {
  // Each step needs the one before it, and if one fails the permissions below are used instead.
  // The private remount keeps the new mounts from spreading to the rest of the system, and the
  // bind mount needs a second call because the first ignores the read-only flag. unshare() moves
  // the calling thread only; threads it starts afterwards share the new namespace, which is how a
  // backup's thread meets the read-only folder.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
    return [folder] { ::umount(folder.c_str()); };
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Gives the owner full access and nobody else any, whatever the mode was before.
  return [folder] { fs::permissions(folder, fs::perms::owner_all); };
}

TEST(AutoBackups, AFailedBackupIsTriedAgainAfterAnHour) {
  Desk d;
  auto writable_again = read_only(d.folder);
  // Set up while it could be written (the check at set-up is the folder's
  // own permission, which the mount does not show to root).
  d.l.s().auto_backups->hooks = {};
  std::string setup = d.l.err("set_up_auto_backup", set_up_args(d.folder, kPassword, false));
  writable_again();
  EXPECT_EQ(setup, "The folder " + d.folder.string() + " cannot be written to.");
  d.set_up();
  writable_again = read_only(d.folder);
  int attempts = 0;
  // The hook runs before the file is written, so a try that then fails on the read-only folder is
  // counted too.
  d.l.s().auto_backups->hooks.after_snapshot = [&] { ++attempts; };
  d.tick();
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(d.backups().empty());
  EXPECT_TRUE(
      field(d.status(), "failure").starts_with("Automatic backup not written: Cannot write to the folder"))
      << d.status();
  writable_again();
  // Measured from the failed try: nothing at 59 minutes, a new try at exactly 60.
  d.now += minutes(59);
  d.tick();
  EXPECT_EQ(attempts, 1) << "not within the hour";
  d.now += minutes(1);
  d.tick();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(d.backups().size(), 1u);
  EXPECT_EQ(field(d.status(), "failure"), "null");
}

TEST(AutoBackups, SettingUpNeedsTheSessionAFolderThatCanBeWrittenAndALongPassword) {
  Desk d;
  // A ledger whose session is not open; the arguments are otherwise valid, so only the lock can
  // cause the refusal.
  testutil::Ledger locked(false);
  EXPECT_EQ(locked.err("set_up_auto_backup", set_up_args(d.folder, kPassword, false)),
            "Unlock with your admin PIN to make changes.");
  // Each case has a single fault, so the message tells which check refused it.
  struct Case {
    std::string folder, password, message;
  } cases[] = {
      {"", kPassword, "Choose a folder for the automatic backups."},
      {(d.folder / "nope").string(), kPassword, backup::folder_missing_message(d.folder / "nope")},
      {d.folder.string(), "short", "Backup password must be at least 8 characters."},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.begin_object();
    w.field("folder", c.folder);
    w.field("password", c.password);
    w.field("remember", false);
    w.end_object();
    EXPECT_EQ(d.l.err("set_up_auto_backup", w.out), c.message) << c.folder;
  }
  EXPECT_EQ(field(d.status(), "configured"), "false");
  // A folder given with a trailing slash is the folder.
  d.l.ok("set_up_auto_backup", set_up_args(d.folder.string() + "/", kPassword, false));
  EXPECT_EQ(field(d.status(), "folder"), d.folder.string());
}

TEST(AutoBackups, OptionsAndTurningOff) {
  Desk d;
  EXPECT_EQ(d.l.err("set_auto_backup_options", "{\"keep\": 3, \"warnDays\": 7}"), backup::kNotSetUp);
  d.set_up(true);
  // Values just outside each range, the other option being valid: 0 and 1001 for `keep`, 0 and 366
  // for `warnDays`.
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"{\"keep\": 0, \"warnDays\": 7}", "Keep between 1 and 1000 backups."},
      {"{\"keep\": 1001, \"warnDays\": 7}", "Keep between 1 and 1000 backups."},
      {"{\"keep\": 3, \"warnDays\": 0}", "Warn after 1 to 365 days without a backup."},
      {"{\"keep\": 3, \"warnDays\": 366}", "Warn after 1 to 365 days without a backup."},
  };
  for (const Case& c : cases) EXPECT_EQ(d.l.err("set_auto_backup_options", c.args), c.message) << c.args;
  d.l.ok("set_auto_backup_options", "{\"keep\": 2, \"warnDays\": 3}");
  EXPECT_EQ(field(d.status(), "keep"), "2");
  EXPECT_EQ(field(d.status(), "warn_days"), "3");
  // Each round changes the ledger and lets a day pass, so each writes a backup, on 3, 4 and 5
  // March. With `keep` at 2 the third pushes out the oldest, which leaves two.
  for (int i = 0; i < 3; ++i) {
    d.change("H" + std::to_string(i));
    d.now += days(1);
    d.tick();
  }
  EXPECT_EQ(d.backups().size(), 2u);

  // The header warns once the ledger changed and none was made for warn_days.
  d.change("Late");
  EXPECT_EQ(field(d.status(), "warn"), "false");
  d.l.s().auto_backups->hooks.after_snapshot = [&] { cancel(d.l.s()); };  // every try is stopped
  // The last backup is now three days old, which reaches `warn_days` of 3; had the tick's backup
  // not been cancelled, `changed` would be false and the warning gone.
  d.now += days(3);
  d.tick();
  EXPECT_EQ(field(d.status(), "warn"), "true");

  d.l.ok("turn_off_auto_backup");
  EXPECT_EQ(field(d.status(), "configured"), "false");
  EXPECT_TRUE(d.keyring.items.empty());
  EXPECT_EQ(d.backups().size(), 2u) << "the backups written stay";
}

TEST(AutoBackups, TheStatusAnswersWhileAnotherHoldsTheLedger) {
  Desk d;
  d.set_up();
  // Read while the ledger is free, so that the status has something to answer from once the lock
  // is busy.
  std::string first = d.status();
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  // Another thread has to hold the ledger, since this one calls status_json() and begin_close()
  // meanwhile. It raises `held` only after take_db() returned, and waiting on `cv` gives up `m`
  // but not the ledger.
  std::thread holder([&] {
    auto lock = take_db(d.l.s());
    std::unique_lock<std::mutex> l(m);
    held = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return held; });
  }
  // If this waited for the ledger, the test would hang here, because `release` is set further
  // down.
  std::string during = status_json(d.l.s());
  EXPECT_EQ(field(during, "folder"), d.folder.string());
  EXPECT_EQ(field(during, "configured"), "true");
  // Closing does not wait for the lock either: the backup starts and
  // takes the ledger once it is free.
  EXPECT_TRUE(begin_close(d.l.s()));
  // Cannot race with the new backup, which needs the ledger that `holder` keeps until `release`.
  EXPECT_TRUE(d.backups().empty());
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  wait_idle(d.l.s());
  EXPECT_EQ(d.backups().size(), 1u);
}

}  // namespace
}  // namespace auto_backup
