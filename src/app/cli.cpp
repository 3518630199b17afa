/*
 * Runs the ledger's command line: export, restore, import-online, safety-copies and verify. The
 * whole line is parsed into one Options first, so a wrong one ends with status 2 before a ledger
 * is opened. verify works on the backup file alone; the other commands open an existing ledger,
 * and all but the automatic export then take hold of its database and pass it to one run function.
 * Commands that change the ledger check the PIN first, and a restore or import runs under a guard
 * that also reports what changed. Each run function returns the exit status, and failures go
 * through fail.
 */
#include "app/cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/auto_backup_cli.h"
#include "app/cli_messages.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/terminal_prompt.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
#include "backup/backup_verify.h"
#include "backup/carried_tables.h"
#include "reports/csv.h"
#include "backup/safety_copies.h"
#include "online_import/online_import.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Shared by all commands, and usable without further checks once parse has returned it, unless
// help is set: a plain export has out, and restore, import-online and verify have file. The run
// functions dereference those optionals on that promise, so a new command that needs a value must
// have it enforced in parse.
struct Options {
  std::string command;
  std::optional<fs::path> db;
  std::optional<fs::path> out;
  std::optional<fs::path> file;
  std::optional<fs::path> password_file;
  std::optional<fs::path> pin_file;
  // A copy's number as safety-copies lists them, counted from 1. When absent, the command lists
  // the copies instead of putting one back.
  std::optional<size_t> restore;
  // Set by --encrypt on an export, where it seals the file, and by --encrypted on a restore, where
  // it makes the password be asked for whatever the file looks like.
  bool encrypt = false;
  bool automatic = false;
  bool merge = false;
  bool preview = false;
  bool replace = false;
  bool help = false;
};

// Goes to standard error after a wrong command line, and to standard output ahead of kHelp when
// help was asked for.
constexpr const char* kUsage =
    "usage: shepherdfolio export --out FILE [--encrypt [--password-file F]] [--pin-file F] [--db FILE]\n"
    "       shepherdfolio export --auto [--password-file F] [--db FILE]\n"
    "       shepherdfolio restore FILE [--merge] [--encrypted | --password-file F] [--pin-file F] [--db "
    "FILE]\n"
    "       shepherdfolio import-online FILE [--preview | --replace] [--pin-file F] [--db FILE]\n"
    "       shepherdfolio safety-copies [--restore N [--pin-file F]] [--db FILE]\n"
    "       shepherdfolio verify FILE [--password-file F]\n";

// Starts with a line break because it is printed straight after kUsage. The password lengths are
// plain text here, while new_password compares against constants, so a change to those constants
// must be carried over by hand.
constexpr const char* kHelp =
    "\n"
    "  export          write a backup of the ledger to FILE (replaced only by a complete file);\n"
    "                  --encrypt seals it with a password (at least 8 characters, asked twice\n"
    "                  on the terminal; one under 10 characters is asked to be confirmed); --auto\n"
    "                  writes a sealed backup into the folder set up in the Backup tab, keeping the\n"
    "                  newest there (the password from --password-file, else the desktop's keyring)\n"
    "  restore         restore a backup file, replacing the ledger's records, or adding to them\n"
    "                  with --merge; a sealed backup needs --password-file or --encrypted (asks)\n"
    "  import-online   import an export of the online edition; --preview only tells what it holds,\n"
    "                  --replace deletes households, members, pledges, gifts and audit entries first\n"
    "  safety-copies   list the copies of the ledger made before each restore or import (newest\n"
    "                  first); --restore N puts copy N back, after copying the ledger as it stands\n"
    "  verify          check that a backup file (plain or sealed) is whole and tell what it holds,\n"
    "                  without touching any ledger; exit status 0 only when it is whole\n"
    "\n"
    "  --db FILE        the ledger file (default: the application's own; not for verify)\n"
    "  --pin-file F     the administrator PIN, first line of F (else asked on the terminal); an\n"
    "                   export --out needs it only from a ledger kept private while locked (export\n"
    "                   --auto is sealed with its own password and needs none)\n"
    "  --password-file F  the backup password, first line of F (else asked on the terminal)\n"
    "Messages go to standard error. Exit status 0 on success, 1 on failure, 2 for a wrong command line.\n";

// Returns the status 2 itself, so that main can print and leave in one statement. The usage
// follows the reason.
int usage_error(const std::string& why) {
  std::cerr << "shepherdfolio: " << sentence(why) << "\n" << kUsage;
  return 2;
}

// The counterpart of usage_error for a well-formed command that failed: status 1 and no usage
// text. Callers write return fail(...).
int fail(const std::string& message) {
  std::cerr << "shepherdfolio: " << sentence(message) << "\n";
  return 1;
}

// Asks about descriptor 2, standard error, because progress lines go there; redirecting standard
// output alone does not silence them.
bool terminal_err() { return ::isatty(2) == 1; }

void progress(const std::string& text) {
  if (terminal_err()) std::cerr << text << "\n";
}

// The first line of a file, without its line end. `what` names the secret.
std::expected<std::string, std::string> secret_from_file(const fs::path& path, const std::string& what) {
  // With an error code, exists does not throw. It returns false when the path cannot be examined,
  // so that case gets the "no file" message too.
  std::error_code ec;
  if (!fs::exists(path, ec))
    return std::unexpected("There is no file at " + path.string() + "; check the path of the " + what +
                           " file.");
  auto text = backup::read_file(path);
  if (!text) return std::unexpected(text.error());
  // Without a line end find gives npos and substr takes the whole text. A file holding "1234" with
  // a Windows line end first yields "1234" and a carriage return, which the next line removes.
  // Blanks are kept as part of the secret, and an empty first line gives an empty secret, not an
  // error.
  std::string s = text->substr(0, text->find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// The secret from its file, else asked on the terminal without echo.
std::expected<std::string, std::string> secret(const std::optional<fs::path>& file, const std::string& prompt,
                                               const std::string& what, const char* option) {
  // A given file wins even on a terminal. With neither file nor terminal the call fails and names
  // the option to use, so a scheduled run ends with a message and does not wait for typing.
  if (file) return secret_from_file(*file, what);
  if (!can_ask())
    return std::unexpected("The " + what + " is needed: give " + option +
                           " F (its first line), or run on a terminal to type it.");
  return ask_secret(prompt, what);
}

// A new backup password, from its file as it stands, or typed twice on the
// terminal; one under 10 characters is confirmed first.
std::expected<std::string, std::string> new_password(const std::optional<fs::path>& file) {
  if (file) return secret_from_file(*file, "backup password");
  if (!can_ask())
    return std::unexpected(std::string(
        "The backup password is needed: give --password-file F (its first line), or run on a terminal to "
        "type it."));
  auto first = ask_secret("Backup password: ", "backup password");
  if (!first) return first;
  // Comes before the second prompt, so that a password that is too short need not be typed twice.
  if (first->size() < backup::kMinPasswordBytes)
    return std::unexpected(std::string("Backup password must be at least 8 characters."));
  auto again = ask_secret("The same password again: ", "backup password");
  if (!again) return again;
  if (*again != *first)
    return std::unexpected(
        std::string("The two passwords differ; nothing was written. Run the export again."));
  // Reached only by a typed password that was long enough and repeated correctly; longer ones skip
  // the question.
  if (first->size() < kStrongPasswordBytes) {
    std::cerr << "This password is short (under " << kStrongPasswordBytes
              << " characters) and could be guessed; a backup sealed with it is only as safe as it is.\n"
              << "Use it anyway? [y/N] " << std::flush;
    std::string answer;
    // Anything but y, Y or yes counts as no, including an empty line and the end of input.
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes"))
      return std::unexpected(
          std::string("Nothing was written; run the export again with a longer password."));
  }
  return first;
}

// Walks the words once, with the command deciding which options each branch accepts. An option
// that exists but belongs to another command falls through to the last branch and is reported as
// unknown to this one. Checks that involve several options wait until the loop is done, so the
// order of options on the line does not matter.
std::expected<Options, std::string> parse(int argc, char** argv) {
  Options o;
  // Reads argv[1] unchecked: the caller must pass at least two words, the second being a command
  // that is_command accepts.
  o.command = argv[1];
  std::set<std::string> seen;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // -h is recorded as --help, so giving both counts as a repeat. A word taken as an option's
    // value is skipped by the loop and does not get here.
    if (a.starts_with("-") && !seen.insert(a == "-h" ? "--help" : a).second)
      return std::unexpected(a + " is given twice; give it once.");
    // Takes the next word and moves the loop's own index past it, so it may be called only once
    // per option. At the end of the line it returns nothing and leaves the index alone. The word
    // is taken whatever it looks like: in "--out --db" the file to write is "--db".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // An empty word counts as no value, as a script passes when its variable is unset, and gives
    // the same message as an option at the end of the line.
    auto path_of = [&](std::optional<fs::path>& into) -> bool {
      auto v = value();
      if (!v || v->empty()) return false;
      into = *v;
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--db" && o.command != "verify") {
      if (!path_of(o.db)) return std::unexpected("--db needs the ledger file after it.");
    } else if (a == "--out" && o.command == "export") {
      if (!path_of(o.out)) return std::unexpected("--out needs the file to write after it.");
    } else if (a == "--password-file" &&
               (o.command == "export" || o.command == "restore" || o.command == "verify")) {
      if (!path_of(o.password_file))
        return std::unexpected("--password-file needs the file that holds the password after it.");
    } else if (a == "--pin-file" && o.command != "verify") {
      if (!path_of(o.pin_file))
        return std::unexpected("--pin-file needs the file that holds the PIN after it.");
    } else if (a == "--encrypt" && o.command == "export") {
      o.encrypt = true;
    } else if (a == "--auto" && o.command == "export") {
      o.automatic = true;
    } else if (a == "--encrypted" && o.command == "restore") {
      o.encrypt = true;
    } else if (a == "--merge" && o.command == "restore") {
      o.merge = true;
    } else if (a == "--preview" && o.command == "import-online") {
      o.preview = true;
    } else if (a == "--replace" && o.command == "import-online") {
      o.replace = true;
    } else if (a == "--restore" && o.command == "safety-copies") {
      auto v = value();
      // Digits only, and at most six of them, so stoul below can neither throw nor overflow: the
      // largest value is 999999. A sign, a blank or a letter is refused here.
      if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos || v->size() > 6)
        return std::unexpected(
            "--restore needs the number of a safety copy, as shepherdfolio safety-copies lists them.");
      o.restore = std::stoul(*v);
    } else if (!a.starts_with("-") &&
               (o.command == "restore" || o.command == "import-online" || o.command == "verify")) {
      // Only one plain word is accepted after these commands; a second is an error, so it cannot
      // quietly replace the first.
      if (o.file)
        return std::unexpected("The " + o.command + " command takes one " +
                               (o.command == "import-online" ? "export" : "backup") +
                               " file; give only one.");
      o.file = a;
    } else {
      return std::unexpected("The " + o.command + " command has no option " + a + "; see shepherdfolio " +
                             o.command + " --help.");
    }
  }
  // Leaves before the checks for required options, so "export --help" works without --out. Faults
  // found inside the loop still come first.
  if (o.help) return o;
  if (o.automatic && (o.out || o.encrypt))
    return std::unexpected(
        "--auto writes a sealed backup into the folder set up for automatic backups; it "
        "takes no --out or --encrypt.");
  if (o.automatic && o.pin_file)
    return std::unexpected(
        "--auto needs no PIN: the automatic backup is sealed with its own password; leave out --pin-file.");
  // From here on a plain export is sure to have out, which run_export dereferences.
  if (o.command == "export" && !o.out && !o.automatic)
    return std::unexpected(
        "The export command needs --out FILE, the file to write the backup to, or --auto for the "
        "automatic backups' folder.");
  // Refused, not ignored: otherwise someone who gave a password would get an unsealed file.
  if (o.command == "export" && o.password_file && !o.encrypt && !o.automatic)
    return std::unexpected("--password-file goes with --encrypt; add --encrypt for a sealed backup.");
  // This and the next two checks guarantee file for the run functions that dereference it.
  if (o.command == "restore" && !o.file)
    return std::unexpected("The restore command needs the backup FILE to restore.");
  if (o.command == "import-online" && !o.file)
    return std::unexpected("The import-online command needs the FILE exported by the online edition.");
  if (o.command == "verify" && !o.file)
    return std::unexpected("The verify command needs the backup FILE to check.");
  if (o.preview && o.replace)
    return std::unexpected("--preview and --replace do not go together; give one of them.");
  return o;
}

// Opens an existing ledger.
std::expected<std::unique_ptr<AppState>, std::string> open(const Options& o) {
  // Uses --db when given, else the application's default path, which may itself fail to resolve.
  fs::path path;
  if (o.db) {
    path = *o.db;
  } else {
    auto p = app::default_db_path();
    if (!p) return std::unexpected(p.error());
    path = *p;
  }
  // The second argument says whether the path came from --db or is the default.
  return open_existing_ledger(path, o.db.has_value());
}

// Unlocks the session with the PIN, from its file or the terminal. It needs the held database, so
// it can run only after take_db. Callers stop on its error before they write anything.
std::expected<void, std::string> check_pin(AppState& state, Held<db::Db>& held, const Options& o) {
  auto pin = secret(o.pin_file, "Administrator PIN: ", "administrator PIN", "--pin-file");
  if (!pin) return std::unexpected(pin.error());
  return commands::unlock_session(held, state, *pin);
}

// What an operation changed, on one line: "Changed: households 1 removed;
// contributions 1 added, 2 changed." (tables where nothing changed are left
// out), or "Nothing changed."; then, on a terminal, where its safety copy is.
void tell_changes(const backup::LedgerChanges& changes, const backup::SafetyCopyGuard& guard,
                  const fs::path& ledger) {
  // Tested first, because "Nothing changed." would claim more than a comparison that did not
  // succeed can show.
  if (!changes.known) {
    std::cerr << "What changed could not be compared.\n";
  } else if (!changes.any()) {
    std::cerr << "Nothing changed.\n";
  } else {
    std::string line;
    for (const backup::TableChanges& t : changes.tables) {
      std::string parts;
      // The first count brings the blank that sets it off from the table's name, later ones a
      // comma, and zeros are skipped: 1 added, 2 changed and 0 removed give " 1 added, 2 changed".
      auto part = [&](uint64_t n, const char* what) {
        if (n) parts += (parts.empty() ? " " : ", ") + std::to_string(n) + " " + what;
      };
      part(t.added, "added");
      part(t.changed, "changed");
      part(t.removed, "removed");
      // parts stays empty when all three counts are zero, and the table is then left out,
      // separator included.
      if (!parts.empty()) line += (line.empty() ? "" : "; ") + t.table + parts;
    }
    std::cerr << "Changed: " << line << ".\n";
  }
  // kept() is only the copy's file name, so it is joined to the safety folder; when it is empty
  // there is no copy to point to.
  if (!guard.kept().empty())
    progress("Safety copy: " + (backup::safety_folder(ledger) / guard.kept()).string());
}

int run_export(AppState& state, Held<db::Db>& held, const Options& o) {
  // The output folder is checked before the password is asked, so a mistyped path shows up before
  // anything has to be typed.
  if (auto there = output_folder(*o.out); !there) return fail(there.error());
  // Left empty for a plain export: the optional itself tells export_backup_file whether a password
  // applies.
  std::optional<std::string> password;
  if (o.encrypt) {
    auto p = new_password(o.password_file);
    if (!p) return fail(p.error());
    password = std::move(*p);
  }
  (void)state;
  progress("Exporting to " + o.out->string() + " ...");
  auto n = backup::export_backup_file(*held, *o.out, password);
  if (!n) return fail(n.error());
  std::cerr << "Exported " << *n << " bytes to " << o.out->string() << ".\n";
  return 0;
}

// Checks in the order PIN, input file, password, and touches the ledger's records only when all
// three are in hand. A merge needs the PIN just as a replacing restore does.
int run_restore(AppState& state, Held<db::Db>& held, const Options& o) {
  if (auto pin = check_pin(state, held, o); !pin) return fail(pin.error());
  if (auto there = input_file(*o.file, "backup"); !there) return fail(there.error());
  // A sealed backup needs its password, given or asked; a plain one none.
  std::optional<std::string> password;
  // The options are tested first and the file is looked into only when neither is given. A file
  // recognised as sealed therefore leads to the password prompt without --encrypted.
  if (o.encrypt || o.password_file || backup::sniff_backup_kind(*o.file) == backup::BackupKind::Sealed) {
    auto p = secret(o.password_file, "Backup password: ", "backup password", "--password-file");
    if (!p) return fail(p.error());
    password = std::move(*p);
  }
  progress("Restoring from " + o.file->string() + " ...");
  // Must exist before the restore starts, because the restore receives the guard's before_write
  // hook, labelled with the operation: merge or replace.
  backup::SafetyCopyGuard guard(*held, state.db_path, system_now);
  // The fourth argument means replace, hence the negation: with --merge it is false and the
  // existing records stay.
  auto r = backup::restore_backup_file(
      *held, *o.file, password, !o.merge,
      guard.before_write(o.merge ? backup::kOpRestoreMerge : backup::kOpRestoreReplace));
  if (!r) return fail(r.error());
  // Reached only after a successful restore. The guard has to outlive this line, since
  // tell_changes still asks it for the name of the copy.
  backup::LedgerChanges changes = guard.settle();
  std::cerr << (o.merge ? "Merged " : "Restored ") << o.file->string() << ".\n";
  tell_changes(changes, guard, state.db_path);
  return 0;
}

int run_import_online(AppState& state, Held<db::Db>& held, const Options& o) {
  // A preview returns before the guard and the import, so it asks for no PIN.
  if (!o.preview) {
    if (auto pin = check_pin(state, held, o); !pin) return fail(pin.error());
  }
  if (auto there = input_file(*o.file, "online export"); !there) return fail(there.error());
  auto text = backup::read_file(*o.file);
  if (!text) return fail(text.error());
  // Runs for a real import too: a file that the preview refuses ends here, before the guard is set
  // up and the import begins.
  auto preview = online_import::preview_online_import(*held, *text);
  if (!preview) return fail(preview.error());
  if (o.preview) {
    // JSON goes to standard output and messages to standard error, so a script can read the result
    // by itself.
    std::cout << online_import::to_json(*preview) << "\n";
    return 0;
  }
  progress("Importing " + o.file->string() + " ...");
  // The same bracket as in run_restore: guard first, its hook handed to the import, settle only
  // after success.
  backup::SafetyCopyGuard guard(*held, state.db_path, system_now);
  auto r = online_import::import_online_backup(
      *held, *text, o.replace, state.clock, nullptr,
      guard.before_write(o.replace ? backup::kOpImportReplace : backup::kOpImportMerge));
  if (!r) return fail(r.error());
  backup::LedgerChanges changes = guard.settle();
  // The result appears twice, as JSON on standard output for programs and as a sentence on
  // standard error for people.
  std::cout << online_import::to_json(*r) << "\n";
  std::cerr << "Imported " << r->imported_households << " households, " << r->imported_people << " people, "
            << r->imported_contributions << " contributions, " << r->imported_pledges << " pledges.\n";
  tell_changes(changes, guard, state.db_path);
  return 0;
}

int run_safety_copies(AppState& state, Held<db::Db>& held, const Options& o) {
  // Only putting a copy back asks for the PIN; listing the copies does not.
  if (o.restore) {
    if (auto pin = check_pin(state, held, o); !pin) return fail(pin.error());
    auto r = backup::put_back_safety_copy(*held, state.db_path, *o.restore, system_now);
    if (!r) return fail(r.error());
    std::cerr << "Put back safety copy " << *o.restore << ".\n";
    return 0;
  }
  auto list = backup::list_safety_copies(state.db_path);
  if (!list) return fail(list.error());
  // Numbers start at 1 and follow the order of the list. They are what --restore takes, so
  // put_back_safety_copy has to count the copies in this same order.
  size_t n = 0;
  for (const backup::SafetyCopy& c : *list)
    std::cout << ++n << "\t" << c.date << "\t" << c.size << "\t" << c.operation << "\t" << c.path.string()
              << "\n";
  // Goes to standard error, so a script that reads the tab-separated list gets no lines at all
  // when there are no copies.
  if (list->empty())
    std::cerr << "No safety copies yet: one is made before each restore or replacing import.\n";
  return 0;
}

// The record kinds of a summary, each with its rows, a line each.
void print_rows(const backup::BackupSummary& s) {
  // kTableKeys and rows share one index. The key is copied into a std::string because %s needs a
  // terminated text; the temporary lasts until printf returns.
  for (int t = 0; t < backup::kTableCount; ++t)
    std::printf("  %-22s %llu\n", std::string(backup::kTableKeys[t]).c_str(),
                static_cast<unsigned long long>(s.rows.rows[t]));
  // Without the carried records there are no further counts to print, and a note says so, since
  // zeros would look like empty tables.
  if (!s.carried) {
    std::printf("  (written by an earlier version: the ledger's other records are not in it)\n");
    return;
  }
  std::span<const backup::CarriedTable> reg = backup::carried_tables();
  // Bounded by both the registry and the summary's counts, so when one is shorter neither is read
  // past its end; the tables beyond are not printed.
  for (size_t e = 0; e < reg.size() && e < s.rows.carried.size(); ++e)
    std::printf("  %-22s %llu\n", std::string(reg[e].key).c_str(),
                static_cast<unsigned long long>(s.rows.carried[e]));
}

// Checks a backup file and prints what it holds; no ledger is opened.
int run_verify(const Options& o) {
  // Needs no PIN, since it works from the file and its password alone.
  if (auto there = input_file(*o.file, "backup"); !there) return fail(there.error());
  std::optional<std::string> password;
  // Unlike in run_restore, encrypt is not consulted: parse accepts --encrypted for restore only,
  // so for verify it stays false.
  if (o.password_file || backup::sniff_backup_kind(*o.file) == backup::BackupKind::Sealed) {
    auto p = secret(o.password_file, "Backup password: ", "backup password", "--password-file");
    if (!p) return fail(p.error());
    password = std::move(*p);
  }
  progress("Checking " + o.file->string() + " ...");
  auto text = backup::read_file(*o.file);
  if (!text) return fail(text.error());
  auto s = backup::verify_backup(*text, password);
  // An error here means that no summary could be made at all. A backup that was read but holds bad
  // records goes on, has its contents printed and is judged by whole() further down.
  if (!s) return fail(o.file->string() + " is not whole: " + s.error());
  std::printf("File: %s (%s backup)\n", o.file->string().c_str(), backup::kind_name(s->kind));
  std::printf("Church: %s\n", s->church_name.c_str());
  std::printf("Exported: %s\n", s->exported_at.c_str());
  std::printf("Records:\n");
  print_rows(*s);
  std::printf("Posted gifts: %llu, totalling %s\n", static_cast<unsigned long long>(s->posted_gifts),
              reports::csv::amount(s->posted_total_cents).c_str());
  std::printf("Newest gift: %s\n", s->newest_gift ? s->newest_gift->c_str() : "none");
  if (s->whole()) {
    std::printf("The backup is whole: every checksum and every record checks out.\n");
    return 0;
  }
  std::printf(
      "The backup is not whole: %llu %s.\n", static_cast<unsigned long long>(s->problem_count),
      s->problem_count == 1 ? "record breaks the ledger's rules" : "records break the ledger's rules");
  for (const std::string& p : s->problems) std::printf("  %s\n", p.c_str());
  // problems may hold fewer texts than were counted: with 25 counted and 20 listed, this prints
  // "... and 5 more".
  if (s->problem_count > s->problems.size())
    std::printf("  ... and %llu more\n",
                static_cast<unsigned long long>(s->problem_count - s->problems.size()));
  // Standard output may be buffered while fail writes to standard error, so without the flush the
  // closing message could appear above the report.
  std::fflush(stdout);
  return fail(o.file->string() + " is not whole.");
}

}  // namespace

// Matches exactly, upper and lower case included. These words must agree with the branches in
// parse and main: one added here alone would pass through main to its last line and run the safety
// copies command.
bool is_command(const char* name) {
  for (const char* c : {"export", "restore", "import-online", "safety-copies", "verify"})
    if (std::strcmp(name, c) == 0) return true;
  return false;
}

int main(int argc, char** argv) {
  auto o = parse(argc, argv);
  if (!o) return usage_error(o.error());
  // Help that was asked for is a result, not an error: it goes to standard output with status 0,
  // and no ledger is opened.
  if (o->help) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  // Comes before open, so a backup can be checked on a machine that has no ledger.
  if (o->command == "verify") return run_verify(*o);
  // The result wraps a unique_ptr, hence the double dereference below. main owns the state until
  // it returns, and the run functions only borrow it.
  auto state = open(*o);
  if (!state) return fail(state.error());
  // An automatic backup is sealed with its own password and runs without the
  // PIN, a private ledger's too: it shows nothing until opened with that
  // password.
  if (o->automatic) return export_auto(**state, o->password_file);  // takes the ledger's lock itself
  // A plain export shows the giving: a ledger private while locked needs the PIN.
  if (o->command == "export")
    if (auto u = unlock_if_private(**state, o->pin_file); !u) return fail(u.error());
  // Held from here until main returns, so the run function works under a single hold. The
  // automatic export has to leave before this point because it takes the lock itself.
  auto held = take_db(**state);
  if (!held) return fail(held.error());
  if (o->command == "export") return run_export(**state, *held, *o);
  if (o->command == "restore") return run_restore(**state, *held, *o);
  if (o->command == "import-online") return run_import_online(**state, *held, *o);
  // What is left can only be safety-copies, provided that the caller let through just the words
  // is_command knows.
  return run_safety_copies(**state, *held, *o);
}

}  // namespace cli
