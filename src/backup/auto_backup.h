// Automatic sealed backups off this disk: the ledger sealed with a password
// (backup_encrypted.h) and written into a folder the treasurer chose (a USB
// stick, a folder a sync client copies off the machine), the newest N kept
// and the older ones this ledger wrote there removed. No other file in the
// folder is ever touched.
//
// File names: "shepherdfolio-encrypted-backup-" + the UTC date and time
// YYYY-MM-DD "T" HHMMSS "Z" + "-auto-" + TAG + ".json", where TAG is the
// ledger's 8 lower-case hexadecimal digits drawn when automatic backups were
// first set up; for example
//   shepherdfolio-encrypted-backup-2026-03-02T140509Z-auto-5f3a9c01.json
// Names sort by date. Only a regular file whose name has exactly this form
// with this ledger's TAG counts as one of its backups; a backup within the
// same second as an existing one takes the next free second. The content is
// the envelope `shepherdfolio export --encrypt` writes, byte for byte.
//
// A backup (run_auto_backup), in order:
//   1. the instance lock: an exclusive lock (flock) on LEDGER.auto-backup.lock
//      beside the ledger, so that two programs on one ledger never write a
//      backup at once; a second one ends with kAnotherInstance;
//   2. the password checked against the one the backups were set up with;
//   3. a consistent view of the ledger taken with the database lock held for
//      a few milliseconds only: the ledger is put in SQLite's WAL mode for
//      the length of the backup and a connection of the backup's own holds
//      one read transaction, while the program's own connection goes on
//      reading and writing; at the end the ledger is put back in its
//      rollback-journal mode (the WAL checkpointed into it). Where WAL mode
//      cannot be had, the view is a snapshot copy beside the ledger
//      (STEM.auto-backup-snapshot.sqlite3, removed after), made with SQLite's
//      online backup API a few milliseconds of lock at a time;
//   4. the sealed document written from the view, holding no lock, into
//      NAME.partial-XXXXXX in the folder, flushed, then renamed to NAME
//      (lib/replacing_file.h): a failed or cancelled write leaves no file
//      under a backup's name and the earlier backups as they were;
//   5. this ledger's backups beyond the newest N removed, and partial files
//      of its earlier attempts (none can be in progress: step 1);
//   6. the bookkeeping below.
// The ledger's records are only read.
//
// Settings (db/settings.h), all "local.": they belong to this machine and
// stay out of backups:
//   local.auto_backup.folder          absolute path of the folder
//   local.auto_backup.tag             TAG (kept when backups are turned off)
//   local.auto_backup.password_check  Argon2id PHC string of the password
//                                     (lib/auth.h), never the password
//   local.auto_backup.keep            N, 1..1000 (default 10)
//   local.auto_backup.warn_days       days without a backup after a change
//                                     before the header warns, 1..365 (7)
//   local.auto_backup.set_up_at       when they were set up (RFC 3339)
//   local.auto_backup.last_at         the last backup written (RFC 3339)
//   local.auto_backup.last_file       its file name
//   local.auto_backup.failed_at       the last failed attempt since then,
//   local.auto_backup.failure         and its message
//   local.auto_backup.clean_counter   see below
// A value that does not read back (written by hand, say) counts as missing.
//
// Whether the ledger changed since the last automatic backup: SQLite's file
// change counter, the 4-byte big-endian integer at offset 24 of the ledger
// file, which every committed writing transaction of any program raises by
// one in the rollback-journal mode the ledger is kept in. clean_counter is
// its value while nothing has changed since the last backup's view was
// taken: this module's own commits (bookkeeping, options) keep it in step,
// every other commit makes the two differ. Commits made during a backup's
// WAL window do not raise the counter; the window's end tells them (frames
// added to the WAL, the live connection's data version) and the backup is
// then noted as not holding the latest changes. While the ledger is in WAL
// mode (left so by a program that ended during a backup, until the next
// backup), the counter reads as unknown, which counts as changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/clock.h"
#include "lib/guarded.h"
#include "lib/progress.h"

namespace backup {

constexpr std::string_view kAutoBackupStem = "shepherdfolio-encrypted-backup-";
constexpr int kDefaultKeep = 10;
constexpr int kMaxKeep = 1000;
constexpr int kDefaultWarnDays = 7;
constexpr int kMaxWarnDays = 365;

// Messages of a backup that was not written.
constexpr std::string_view kAnotherInstance =
    "Another ShepherdFolio program is writing this ledger's automatic backup just now.";
constexpr std::string_view kPasswordMismatch =
    "The backup password does not match the one these automatic backups were set up with; nothing was "
    "written. Enter the password again in the Backup tab.";
constexpr std::string_view kNotSetUp = "Automatic backups are not set up for this ledger.";
// "Backup folder not found: FOLDER. ..." (folder_missing_message).
std::string folder_missing_message(const std::filesystem::path& folder);

struct AutoBackupConfig {
  std::filesystem::path folder;
  std::string tag;
  std::string password_check;
  int keep = kDefaultKeep;
  int warn_days = kDefaultWarnDays;
  std::string set_up_at;
  std::optional<std::string> last_at, last_file;
  std::optional<std::string> failed_at, failure;
  std::optional<uint32_t> clean_counter;
};

// The configuration, or nullopt while automatic backups are not set up
// (no folder or no password check stored).
db::Result<std::optional<AutoBackupConfig>> read_auto_backup_config(db::Db& db);

// The instant of an RFC 3339 text with the offset +00:00 as format_iso
// writes it (lib/clock.h); nullopt for any other text.
std::optional<Instant> read_iso(std::string_view text);

// The ledger file's change counter; nullopt when it cannot be read.
std::optional<uint32_t> ledger_change_counter(const std::filesystem::path& ledger);

// Whether the ledger changed since the last automatic backup (always true
// before the first one).
bool changed_since_backup(const AutoBackupConfig& config, std::optional<uint32_t> counter);

// Sets up (or changes) automatic backups: folder and password check, a TAG
// when the ledger has none, the set-up time; the last backup and failure
// are forgotten when the folder changes. Messages: the database's.
db::Result<> set_up_auto_backup(db::Db& db, const std::filesystem::path& ledger,
                                const std::filesystem::path& folder, std::string_view password_check,
                                Instant now);
// Keeps the newest `keep` backups, warns after `warn_days` (ranges above;
// the caller checks them).
db::Result<> set_auto_backup_options(db::Db& db, const std::filesystem::path& ledger, int keep,
                                     int warn_days);
// Forgets every setting but the TAG. The backups already written stay.
db::Result<> turn_off_auto_backup(db::Db& db, const std::filesystem::path& ledger);
// Notes a backup that could not be made (the header shows it until the next
// one is).
db::Result<> record_auto_backup_failure(db::Db& db, const std::filesystem::path& ledger,
                                        std::string_view message, Instant now);

// A fresh TAG: 8 random lower-case hexadecimal digits.
std::string new_backup_tag();

// The name of a backup made at `t` by the ledger with `tag`.
std::string auto_backup_name(Instant t, std::string_view tag);
// The moment a backup name of `tag` stands for (RFC 3339, whole seconds), or
// nullopt for any other name.
std::optional<std::string> read_auto_backup_name(std::string_view name, std::string_view tag);

struct AutoBackupFile {
  std::filesystem::path path;
  std::string date;  // RFC 3339
  uint64_t size = 0;
};

// The backups of `tag` in `folder`, newest first. Messages: "Backup folder
// not found: ..." (folder_missing_message), "Cannot read FOLDER: REASON".
std::expected<std::vector<AutoBackupFile>, std::string> list_auto_backups(const std::filesystem::path& folder,
                                                                          std::string_view tag);

// Removes the backups of `tag` in `folder` beyond the newest `keep`, and the
// partial files its interrupted writes left. Returns how many backups were
// removed.
std::expected<int, std::string> prune_auto_backups(const std::filesystem::path& folder, std::string_view tag,
                                                   int keep);

// What a written backup was.
struct AutoBackupDone {
  std::filesystem::path path;
  uint64_t bytes = 0;
  int removed = 0;  // older backups pruned
};

// Where a backup stands, for whoever shows it (all atomics, read anywhere).
enum class AutoBackupStage { Idle, Copying, Sealing, Pruning };
struct AutoBackupProgress {
  std::atomic<AutoBackupStage> stage{AutoBackupStage::Idle};
  Progress work;  // Copying: pages; Sealing: the export's rows; its cancel stops all
};

// Seams for tests, called on the backup's thread: after the view is taken
// (no lock held), and before each piece of the sealed file is written with
// the bytes written so far; `copy_snapshot` takes the snapshot copy even
// where WAL mode can be had.
struct AutoBackupHooks {
  bool copy_snapshot = false;  // the snapshot copy even where WAL mode can be had
  std::function<void()> after_snapshot;
  std::function<void(uint64_t written)> before_write;
};

// Makes one backup as described above, reading the configuration from the
// ledger in `live` (whose file is `ledger`), stamped `now`. Every failure but
// kAnotherInstance and the Cancel (kCancelled) is recorded with
// record_auto_backup_failure. Messages: kNotSetUp, kAnotherInstance,
// kPasswordMismatch, folder_missing_message, kCancelled, or one of
// "Automatic backup not written: REASON. The backups already in the folder
// are kept; the ledger is unchanged." (REASON: the file's or the database's
// message), or, once the file is written, "The automatic backup PATH was
// written, but the ledger could not note it: REASON".
std::expected<AutoBackupDone, std::string> run_auto_backup(Guarded<db::Db>& live,
                                                           const std::filesystem::path& ledger,
                                                           std::string_view password, Instant now,
                                                           AutoBackupProgress* progress = nullptr,
                                                           const AutoBackupHooks* hooks = nullptr);

}  // namespace backup
