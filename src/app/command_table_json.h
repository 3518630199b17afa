// The command table as JSON, for tools and the page's contract test:
//
//   {"commands":[{"name":"record_contribution","access":"write",
//                 "args":[{"key":"memberId","kind":"text","optional":false},...]},...]}
//
// Commands in table order, arguments in decoding order. "access" is one of
// "read", "write", "replace_ledger", "session" (see bridge::Access); "kind" is
// one of "text", "int64", "int32", "bool", "texts" (an array of texts) and
// "records" (an array of objects, whose keys follow in "fields" in the same
// form), and "optional" is true for an optional text or integer (null or
// absent means none). Compact, no newline.
#pragma once

#include <string>

namespace bridge {

std::string command_table_json();

}  // namespace bridge
