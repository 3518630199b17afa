/*
 * Runs one automatic backup from the command line, reporting on stderr and returning 0 once it is
 * written or 1 on failure. The saved configuration is read first, because it holds the keyring tag
 * and the password check. The password then comes from the given file, else the keyring, else a
 * prompt at the terminal.
 */
#include "app/auto_backup_cli.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "app/auto_backups.h"
#include "backup/auto_backup.h"
#include "backup/backup_file.h"
#include "lib/auth.h"

namespace cli {

namespace {

int fail(const std::string& message) {
  std::cerr << "shepherdfolio: " << message << "\n";
  return 1;
}

// Cuts at the first newline and drops one trailing carriage return, so "abc\r\nx" gives "abc";
// without a newline the whole text is taken, and an empty file gives an empty string, not an
// error.
std::expected<std::string, std::string> first_line(const std::filesystem::path& path) {
  auto text = backup::read_file(path);
  if (!text) return std::unexpected(text.error());
  std::string s = text->substr(0, text->find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  secrets::wipe(*text);
  return s;
}

std::expected<std::string, std::string> from_terminal() {
  if (::isatty(0) != 1) return std::unexpected(std::string("not a terminal"));
  std::cerr << "Backup password: " << std::flush;
  termios old{};
  bool restore = ::tcgetattr(0, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (restore) ::tcsetattr(0, TCSAFLUSH, &old);
  // With echo off the Enter key shows nothing, so the line is ended here.
  std::cerr << "\n";
  if (!got) return std::unexpected(std::string("nothing was entered"));
  return line;
}

}  // namespace

int export_auto(AppState& state, const std::optional<std::filesystem::path>& password_file) {
  backup::AutoBackupConfig config;
  {
    // Held for this block only: the configuration is copied out, and the ledger is not kept while
    // a password is typed or when run_auto_backup gets state.db.
    auto held = take_db(state);
    if (!held) return fail(held.error());
    auto c = backup::read_auto_backup_config(**held);
    if (!c) return fail(c.error().message);
    if (!*c) return fail(std::string(backup::kNotSetUp) + " Set them up in the Backup tab first.");
    config = **c;
  }
  std::string password;
  if (password_file) {
    auto p = first_line(*password_file);
    if (!p) return fail(p.error());
    password = std::move(*p);
  } else {
    auto kept = state.auto_backups->keyring.lookup(config.tag);
    if (kept && *kept) {
      password = std::move(**kept);
      auto same = auth::verify_pin(password, config.password_check);
      if (!same || !*same) {
        secrets::wipe(password);
        // Recording the failure is best effort; the command fails with the same message either
        // way.
        if (auto held = take_db(state))
          (void)backup::record_auto_backup_failure(**held, state.db_path, auto_backup::kKeyringMismatch,
                                                   state.clock());
        return fail(std::string(auto_backup::kKeyringMismatch));
      }
    } else {
      // The lookup can succeed and find nothing, or fail with its own error; the message tells
      // which.
      std::string why = kept ? "none is kept in the keyring for this ledger" : kept.error();
      auto typed = from_terminal();
      if (!typed)
        return fail("no backup password: " + why + ". Give it with --password-file F (its first line).");
      password = std::move(*typed);
    }
  }
  if (::isatty(2) == 1) std::cerr << "Backing up to " << config.folder.string() << " ...\n";
  auto done = backup::run_auto_backup(state.db, state.db_path, password, state.clock());
  secrets::wipe(password);
  if (!done) return fail(done.error());
  std::cerr << "Wrote " << done->path.string() << " (" << done->bytes << " bytes); removed " << done->removed
            << " older automatic backup" << (done->removed == 1 ? "" : "s") << ".\n";
  return 0;
}

}  // namespace cli
