// What the command-line commands share: opening a ledger that must already
// exist, checking an input file is there, and turning a module's message
// into a sentence about what to do.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state.h"

namespace cli {

// A backup password shorter than this many characters is confirmed before
// a sealed backup is written with it.
inline constexpr size_t kStrongPasswordBytes = 10;

// `message` as a sentence: a capital letter first (unless it starts with an
// option, "--db ..."), and a full stop at the end when it has none.
std::string sentence(std::string message);

// Opens the ledger at `path`, refusing one that does not exist (a mistyped
// --db must not quietly make a new, empty ledger). `given`: the path came
// from --db (else it is the application's own).
//   "There is no ledger at PATH; check the path given with --db."
//   "There is no ledger at PATH yet; open ShepherdFolio Desktop once to make it, or give --db FILE."
//   "Cannot open the ledger PATH (REASON); check that it is a ShepherdFolio ledger."
std::expected<std::unique_ptr<AppState>, std::string> open_existing_ledger(const std::filesystem::path& path,
                                                                           bool given);

// Refuses an input file that is not there: "There is no file at PATH; check
// the path of the WHAT file.".
std::expected<void, std::string> input_file(const std::filesystem::path& path, const std::string& what);

// Refuses an output file whose folder is not there: "There is no folder
// FOLDER; check the path given with --out.".
std::expected<void, std::string> output_folder(const std::filesystem::path& path);

// A ledger kept private while locked (the setting of session.h) shows its
// giving to a command-line read only once the administrator PIN has opened a
// session for the run: from the first line of `pin_file`, else asked on the
// terminal. Nothing to do for a ledger that is not private. Messages: "This
// ledger is private while locked: give --pin-file F, or run on a terminal to
// type the administrator PIN.", the PIN file's, "Invalid PIN.".
std::expected<void, std::string> unlock_if_private(AppState& state,
                                                   const std::optional<std::filesystem::path>& pin_file);

}  // namespace cli
