// Automatic backups while a program has the ledger open: the password held
// for them, one backup at a time on a thread of its own (backup/auto_backup.h
// makes it), the daily backup, the one made when the window closes, and the
// status the header and the Backup tab show.
//
// The password is kept in the desktop's keyring (app/secret_store.h) when the
// treasurer chose so, otherwise entered once per start; here it is held in
// memory only, and never leaves in a message or a status.
//
// When a backup is made:
//   - tick(), which the window calls soon after it starts and then every
//     minute: on the first, the password is looked up in the keyring (once
//     per start) when none is held. A backup is made when the ledger changed
//     since the last one and none was made in the last 24 hours by the
//     state's clock. After a failed attempt the next is made an hour later;
//     after one that found no folder, as soon as the folder is there again;
//     after one refused for its password, only once a password is entered.
//   - begin_close(), when the window is asked to close: a backup when the
//     ledger changed since the last one (whatever the time of day), and the
//     window waits for it, with its progress and a Cancel; one already
//     running is waited for, then followed by another if the ledger changed
//     after its snapshot.
//   - start_now() ("Back up now").
// A cancelled backup writes nothing and leaves the ledger as it is.
//
// Threads and locks: `mutex` guards the runner's fields and is never held
// while the database lock is waited for; status() only tries the database
// lock (answering from what it read last when the lock is busy), so it
// answers while a restore holds the ledger.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/secret_store.h"
#include "app/state.h"
#include "backup/auto_backup.h"

namespace auto_backup {

// The message of a password entered that is not the one set up.
constexpr std::string_view kNotThePassword =
    "This is not the password the automatic backups were set up with.";
constexpr std::string_view kKeyringMismatch =
    "The password in this computer's keyring no longer matches the one these automatic backups were set up "
    "with; nothing was written. Enter the backup password in the Backup tab.";
constexpr std::string_view kPasswordNeeded =
    "Enter the backup password in the Backup tab: automatic backups wait for it.";

enum class Outcome { None, Written, Failed, Cancelled };

struct Runner {
  secrets::SecretStore keyring = secrets::system_secret_store();
  backup::AutoBackupHooks hooks;        // tests' seams
  backup::AutoBackupProgress progress;  // of the backup running

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::string password;       // held in memory only; empty: none
  std::string password_from;  // "keyring" or "entered"
  bool keyring_tried = false;
  bool looking_up = false;
  std::string keyring_problem;  // why the keyring gave no password
  bool busy = false;            // the runner's thread is at work (looking, deciding, backing up)
  bool running = false;         // a backup is being made
  bool close_requested = false;
  bool now_requested = false;
  bool cancel_requested = false;  // Cancel asked while the thread is at work
  // The last attempt of this process, and how many there were.
  int attempts = 0;
  int attempts_at_close = 0;  // `attempts` when the close was asked for
  Outcome outcome = Outcome::None;
  std::string message;  // a failure's message, or the file written
  std::optional<Instant> attempted_at;
  bool password_refused = false;
  bool folder_missing = false;
  std::optional<backup::AutoBackupConfig> config;  // as read last
  std::thread thread;

  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner();  // cancels a running backup and waits for it
};

std::shared_ptr<Runner> new_runner();

// The status, as the JSON object the page reads (the first one of a start
// also has the password looked up in the keyring, in the background):
//   {"configured", "folder", "folder_found", "keep", "warn_days", "last_at",
//    "last_file", "changed", "warn", "failure", "failed_at", "password"
//    ("keyring" | "entered" | "looking" | "needed" | "none"),
//    "keyring_problem", "running", "stage" ("idle" | "copying" | "sealing" |
//    "pruning"), "phase", "done", "total", "working" (the runner's thread is
//    at work: looking the password up, deciding or backing up), "closing",
//    "attempts" (backups tried by this program so far), "closing_attempts"
//    (those tried since the close was asked for), "outcome" of the last
//    ("none" | "written" | "failed" | "cancelled"), "message"}
// `warn`: changed, and no backup for warn_days since the last one (or since
// they were set up).
std::string status_json(AppState& state);

// See above. tick() and begin_close() never wait for the database lock.
void tick(AppState& state);
// True when the window must wait (a backup runs for it); false when it may
// close at once (nothing changed, not set up, no password, no folder).
bool begin_close(AppState& state);
// Starts a backup now. Messages: backup::kNotSetUp, kPasswordNeeded.
std::expected<void, std::string> start_now(AppState& state);
void cancel(AppState& state);
bool running(AppState& state);
// Blocks until no backup runs (tests, the command line).
void wait_idle(AppState& state);

// Sets up (or changes) the folder and password; `remember` keeps the
// password in the keyring (and false removes one kept there). Needs the
// session open. Returns a note when the keyring could not keep it ("" when
// all went well). Messages: "Unlock with your admin PIN to make changes.",
// "Choose a folder for the automatic backups.", "Backup folder not found:
// ...", "The folder FOLDER cannot be written to.", "Backup password must be at
// least 8 characters.", the database's.
std::expected<std::string, std::string> set_up(AppState& state, const std::string& folder,
                                               const std::string& password, bool remember);
// Holds `password` for this run (and keeps it in the keyring with
// `remember`) once it proves to be the one set up. Messages: kNotSetUp,
// kNotThePassword.
std::expected<std::string, std::string> enter_password(AppState& state, const std::string& password,
                                                       bool remember);
// Keeps the newest `keep` backups and warns after `warn_days` (ranges in
// backup/auto_backup.h). Messages: "Keep between 1 and 1000 backups.", "Warn
// after 1 to 365 days without a backup.", the database's.
std::expected<void, std::string> check_options(int64_t keep, int64_t warn_days);
std::expected<void, std::string> set_options(Held<db::Db>& db, AppState& state, int keep, int warn_days);
// Forgets the settings and the password (also in the keyring); the backups
// written stay. Needs the session open.
std::expected<void, std::string> turn_off(AppState& state);

}  // namespace auto_backup
