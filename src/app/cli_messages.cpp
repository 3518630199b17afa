/*
 * Holds the checks that the command-line commands share, and hands each refusal back as the text
 * of a std::expected, so the caller decides how to print it. The path checks ask the file system
 * first, which lets a mistyped path be named in the message. unlock_if_private needs a ledger
 * already opened into an AppState: it gets a PIN from a file or the terminal, then takes the
 * database handle and opens the session with it.
 */
#include "app/cli_messages.h"

#include "app/session.h"
#include "app/startup.h"
#include "app/terminal_prompt.h"
#include "backup/backup_file.h"

namespace cli {

namespace fs = std::filesystem;

std::string sentence(std::string message) {
  if (message.empty()) return message;
  // Raises a plain ASCII letter and leaves any other first byte alone, so "no such copy" becomes
  // "No such copy." while a name in another script keeps its bytes.
  if (message[0] >= 'a' && message[0] <= 'z' && !message.starts_with("--")) message[0] -= 'a' - 'A';
  char last = message.back();
  if (last != '.' && last != '?' && last != '!') message += '.';
  return message;
}

std::expected<std::unique_ptr<AppState>, std::string> open_existing_ledger(const fs::path& path, bool given) {
  std::error_code ec;
  // With an error code passed in, exists does not throw; a path that cannot be examined counts as
  // absent.
  if (!fs::exists(path, ec)) {
    if (given)
      return std::unexpected("There is no ledger at " + path.string() + "; check the path given with --db.");
    return std::unexpected("There is no ledger at " + path.string() +
                           " yet; open ShepherdFolio Desktop once to make it, or give --db FILE.");
  }
  auto state = app::open_ledger(path);
  if (!state)
    return std::unexpected("Cannot open the ledger " + path.string() + " (" + state.error() +
                           "); check that it is a ShepherdFolio ledger.");
  return std::move(*state);
}

std::expected<void, std::string> input_file(const fs::path& path, const std::string& what) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    return std::unexpected("There is no file at " + path.string() + "; check the path of the " + what +
                           " file.");
  return {};
}

std::expected<void, std::string> unlock_if_private(AppState& state, const std::optional<fs::path>& pin_file) {
  if (!state.security.private_while_locked.load()) return {};
  std::string pin;
  if (pin_file) {
    if (auto there = input_file(*pin_file, "PIN"); !there) return there;
    auto text = backup::read_file(*pin_file);
    if (!text) return std::unexpected(text.error());
    // Without a line break, find gives npos and substr keeps the whole text. "246810\r\n" first
    // yields "246810\r", and the next line drops the carriage return.
    pin = text->substr(0, text->find('\n'));
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  } else {
    if (!can_ask())
      return std::unexpected(
          std::string("This ledger is private while locked: give --pin-file F, or run on a terminal to type "
                      "the administrator "
                      "PIN."));
    auto typed = ask_secret("Administrator PIN: ", "administrator PIN");
    if (!typed) return std::unexpected(typed.error());
    pin = *typed;
  }
  // Taken after the prompt, so the handle is not held while somebody types.
  auto held = take_db(state);
  if (!held) return std::unexpected(held.error());
  return commands::unlock_session(*held, state, pin);
}

std::expected<void, std::string> output_folder(const fs::path& path) {
  fs::path folder = path.parent_path();
  // A bare name such as "b.json" has no parent path and goes to the current folder.
  if (folder.empty()) return {};
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected("There is no folder " + folder.string() + "; check the path given with --out.");
  return {};
}

}  // namespace cli
