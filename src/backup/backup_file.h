// Backups as files: reading a file whole, and the export and restore of the
// ledger straight to and from a file path (plain or password-sealed). The
// export is written through lib/replacing_file.h: the backup appears under
// its name only when complete, and a backup already there is either left
// untouched or replaced whole.
//
// The export writes the document (for a sealed backup, the envelope) into
// the temporary file as the ledger is read, in bounded memory; the plain
// document's checksum, known only at the end, is then written in its place
// in the header. The restore holds the whole file, and nothing more of its
// size: a sealed one is decoded and decrypted in place.
//
// Messages (PATH and FOLDER as given, REASON the system's text):
//   "File not found: PATH"                  the file or a folder on its way is missing
//   "Cannot read PATH: REASON"              exists but cannot be opened or read
//   and those of lib/replacing_file.h for writing.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backup/backup_document.h"
#include "db/sqlite.h"
#include "lib/progress.h"
#include "lib/replacing_file.h"

namespace backup {

// `progress`, when given, follows the reading (bytes) and can stop it.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  Progress* progress = nullptr);
// Exports the ledger to `path`: the plain document, or with a password the
// sealed envelope, streamed. Returns the number of bytes written. Messages:
// "Backup password must be at least 8 characters." (before any file is
// made), those above, then those of the exports (backup.h,
// backup_encrypted.h). `progress` counts rows and can stop the export
// (kCancelled); nothing is then left behind.
std::expected<uint64_t, std::string> export_backup_file(db::Db& db, const std::filesystem::path& path,
                                                        const std::optional<std::string>& password,
                                                        Progress* progress = nullptr);

// Called once a backup has passed every check and just before anything is
// written to the ledger (the safety copy); a failure stops the restore.
using BeforeWrite = std::function<std::expected<void, std::string>()>;

// Restores the backup in `path`, a plain document or a sealed envelope (as
// the file itself says; a password given for a plain one is not used).
// Messages: those of read_file; for a sealed file without a password, that it
// needs one (backup_verify.h); then the restores'.
// `progress` follows the reading, checking, writing and indexing and can stop
// the restore (kCancelled), which then leaves the ledger as it was.
std::expected<RestoredRows, std::string> restore_backup_file(db::Db& db, const std::filesystem::path& path,
                                                             const std::optional<std::string>& password,
                                                             bool replace,
                                                             const BeforeWrite& before_write = nullptr,
                                                             Progress* progress = nullptr);

}  // namespace backup
