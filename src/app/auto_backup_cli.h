// `shepherdfolio export --auto [--password-file F] [--db FILE]`: one
// automatic backup of the ledger into the folder set up in the Backup tab,
// with the same names, pruning, instance lock and bookkeeping as the window's
// (backup/auto_backup.h), for a cron job. The password is the first line of
// --password-file, else the one kept in the desktop's keyring, else asked on
// the terminal; it must be the one the backups were set up with.
//
// Prints "Wrote PATH (N bytes); removed K older automatic backups." on
// standard error. Exit status 0 when a backup was written, 1 otherwise (the
// message on standard error, and noted in the ledger for the window's
// header).
#pragma once

#include <filesystem>
#include <optional>

#include "app/state.h"

namespace cli {

int export_auto(AppState& state, const std::optional<std::filesystem::path>& password_file);

}  // namespace cli
