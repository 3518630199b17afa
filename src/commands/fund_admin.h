// Shaping the fund list: new funds, renames, the order funds are offered in
// (their sort_order, which the fund choices and the summary follow), and the
// deletion of a fund no gift or pledge names.
//
// Fund names are trimmed of Unicode white space, must not be empty, and are
// unique regardless of letter case in any script (lib/text.h fold_case:
// "Café" and "CAFÉ" are the same name). Each change runs in one
// transaction. Funds have no audit trail.
//
// Every function takes the held database lock (`Held<db::Db>`); the caller
// has run the write check (the command bridge does).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/funds.h"
#include "db/sqlite.h"
#include "lib/guarded.h"

namespace commands {

// The argument rule of a fund name: "Fund name is required." when nothing
// remains once trimmed.
std::expected<void, std::string> check_fund_name(std::string_view name);

// Adds a fund after the last one in the order; returns it as written.
std::expected<FundDto, std::string> create_fund(Held<db::Db>& conn, const std::string& name);
std::expected<void, std::string> rename_fund(Held<db::Db>& conn, const std::string& id,
                                             const std::string& name);
// `ids` names every fund, each once, in the new order.
std::expected<void, std::string> set_fund_order(Held<db::Db>& conn, const std::vector<std::string>& ids);
// Refused while a gift or pledge names the fund, and for the last fund.
std::expected<void, std::string> delete_fund(Held<db::Db>& conn, const std::string& id);

}  // namespace commands
