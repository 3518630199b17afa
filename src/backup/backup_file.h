// Backups as files: reading a file whole, writing one so that it appears
// under its real name only when complete, and the export and restore of the
// ledger straight to and from a file path (plain or password-sealed).
//
// Writing goes to a temporary file beside the target ("NAME.partial-XXXXXX"
// in the same folder), which is flushed to disk (fsync) and then renamed over
// the target, and the folder is flushed too. A failed write removes the
// temporary file: the target is either untouched or replaced by the complete
// new file, never by a part of it.
//
// The export builds the whole document (for a sealed backup, the envelope
// too) in memory before it is written; the restore holds the whole file.
//
// Messages (PATH and FOLDER as given, REASON the system's text):
//   "File not found: PATH"                  the file or a folder on its way is missing
//   "Cannot read PATH: REASON"              exists but cannot be opened or read
//   "Cannot write to the folder FOLDER: REASON"   the temporary file cannot be made
//   "Cannot write PATH: REASON"             writing, flushing or renaming failed
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace backup {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes);

// Exports the ledger to `path`: the plain document, or with a password the
// sealed envelope. Returns the number of bytes written. Messages: those of
// the exports (backup.h, backup_encrypted.h), then those above.
std::expected<uint64_t, std::string> export_backup_file(db::Db& db, const std::filesystem::path& path,
                                                        const std::optional<std::string>& password);

// Called once a backup has passed every check and just before anything is
// written to the ledger (the safety copy); a failure stops the restore.
using BeforeWrite = std::function<std::expected<void, std::string>()>;

// Restores the backup in `path`: with a password an envelope, otherwise a
// plain document. Messages: those of read_file, then the restores'.
std::expected<void, std::string> restore_backup_file(db::Db& db, const std::filesystem::path& path,
                                                     const std::optional<std::string>& password, bool replace,
                                                     const BeforeWrite& before_write = nullptr);

}  // namespace backup
