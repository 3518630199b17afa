// Asking for a secret (the administrator PIN, a backup password) on the
// terminal, without echo.
//
// The terminal is given back exactly as it was found on every way out: the
// answer typed, end of input, and the signals that end or stop a program
// from its terminal (Ctrl-C's SIGINT, Ctrl-\'s SIGQUIT, SIGTERM, SIGHUP; a
// Ctrl-Z stop shows the terminal as it was, and the prompt goes on without
// echo when the program continues). A signal that ends the program is then
// delivered as usual, so the program ends by it.
//
// Messages: "Nothing was entered; type the ... and press Enter." at end of
// input, and for no terminal at all the caller's own sentence.
#pragma once

#include <expected>
#include <string>

namespace cli {

// Whether standard input is a terminal one can ask on.
bool can_ask();

// Writes `prompt` to standard error and reads one line from standard input
// with echo off. `what` names the secret in messages ("PIN").
std::expected<std::string, std::string> ask_secret(const std::string& prompt, const std::string& what);

}  // namespace cli
