// Helpers of the ledger's command functions: the one-message failure they
// return, and the row helpers of the database layer (a loop over result rows,
// reading columns into records reused from row to row) under the names the
// commands use.
#pragma once

#include <expected>
#include <string>

#include "db/sqlite.h"

namespace commands {

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

using db::assign_opt_text;
using db::assign_text;
using db::each_row;

}  // namespace commands
