// Helpers for the ledger and report tests: a fresh ledger with an open
// session, quick ways to add records through the command layer, and pulling
// values out of JSON replies.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/contributions.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"

namespace ledgertest {

using testutil::Ledger;

// The change commands on gifts called directly, as dispatch calls them: the
// database lock held and the actor "admin" of an open session.
inline std::expected<std::string, std::string> record_direct(AppState& s,
                                                             const commands::NewContribution& g) {
  auto conn = take_db(s);
  if (!conn) return std::unexpected(conn.error());
  return commands::record_contribution(*conn, "admin", g);
}
inline std::expected<void, std::string> correct_direct(AppState& s, const std::string& id,
                                                       const commands::Correction& c) {
  auto conn = take_db(s);
  if (!conn) return std::unexpected(conn.error());
  return commands::correct_contribution(*conn, "admin", id, c);
}
inline std::expected<void, std::string> void_direct(AppState& s, const std::string& id,
                                                    const std::string& reason) {
  auto conn = take_db(s);
  if (!conn) return std::unexpected(conn.error());
  return commands::void_contribution(*conn, "admin", id, reason);
}

// The unescaped content of a JSON string reply ("\"abc\"" -> "abc").
inline std::string unquote(const std::string& json_text) {
  auto doc = json::parse(json_text);
  if (!doc || !json::root(*doc).is_string()) {
    ADD_FAILURE() << "not a JSON string: " << json_text;
    return "";
  }
  return json::root(*doc).string();
}

// The raw JSON text of `key` in the object `json_text`.
inline std::string field(const std::string& json_text, const std::string& key) {
  auto doc = json::parse(json_text);
  if (!doc) {
    ADD_FAILURE() << "bad JSON: " << json_text;
    return "";
  }
  auto v = json::root(*doc).find(key);
  if (!v) {
    ADD_FAILURE() << "no key " << key << " in " << json_text;
    return "";
  }
  return std::string(v->raw());
}

// The raw JSON text of each element of the array `json_text`.
inline std::vector<std::string> elements(const std::string& json_text) {
  std::vector<std::string> out;
  auto doc = json::parse(json_text);
  if (!doc || !json::root(*doc).is_array()) {
    ADD_FAILURE() << "not a JSON array: " << json_text;
    return out;
  }
  for (json::Value v : json::root(*doc).elements()) out.push_back(std::string(v.raw()));
  return out;
}

inline bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

inline std::string q(const std::string& s) { return json_quote(s); }

// Adds records through the command layer and returns their ids.
inline std::string add_household(Ledger& l, const std::string& name) {
  return unquote(field(l.ok("create_household", "{\"name\":" + q(name) + "}"), "id"));
}

inline std::string add_member(Ledger& l, const std::string& first, const std::string& last) {
  return unquote(
      field(l.ok("create_member", "{\"firstName\":" + q(first) + ",\"lastName\":" + q(last) + "}"), "id"));
}

inline std::string add_pledge(Ledger& l, const std::string& member, const std::string& fund, int64_t target,
                              const std::string& start, const std::string& label = "Pledge") {
  return unquote(l.ok("create_pledge",
                      "{\"memberId\":" + q(member) + ",\"fundId\":" + q(fund) + ",\"label\":" + q(label) +
                          ",\"targetCents\":" + std::to_string(target) + ",\"startDate\":" + q(start) + "}"));
}

// `extra` is appended inside the argument object, e.g. ",\"pledgeId\":\"...\"".
inline std::string add_gift(Ledger& l, const std::string& member, const std::string& fund, int64_t amount,
                            const std::string& date, const std::string& extra = "") {
  return unquote(l.ok("record_contribution", "{\"memberId\":" + q(member) + ",\"fundId\":" + q(fund) +
                                                 ",\"amountCents\":" + std::to_string(amount) +
                                                 ",\"giftDate\":" + q(date) + ",\"method\":\"CASH\"" + extra +
                                                 "}"));
}

inline void void_gift(Ledger& l, const std::string& id, const std::string& reason = "Bounced cheque") {
  EXPECT_EQ(l.ok("void_contribution", "{\"id\":" + q(id) + ",\"reason\":" + q(reason) + "}"), "null");
}

// One page of a list read by key: a text for each row (what a test compares),
// the rows' ids, and the raw JSON of `next`.
struct KeyPage {
  std::vector<std::string> rows;
  std::vector<std::string> ids;
  std::string next;
};

// Every row of every page, following `next` from the first page. `read` asks
// for one page given its arguments; `head` is the filter's keys, each
// followed by a comma. Each `next` must be the id of its page's last row.
inline std::vector<std::string> all_key_pages(const std::function<KeyPage(const std::string&)>& read,
                                              const std::string& head, int limit, int* pages = nullptr) {
  std::vector<std::string> out;
  std::string after = "null";
  int n = 0;
  for (;;) {
    KeyPage p = read("{" + head + "\"after\":" + after + ",\"limit\":" + std::to_string(limit) + "}");
    ++n;
    out.insert(out.end(), p.rows.begin(), p.rows.end());
    if (p.next == "null") break;
    EXPECT_EQ(unquote(p.next), p.ids.back());
    after = p.next;
    if (n > 50) {
      ADD_FAILURE() << "pages do not end";
      break;
    }
  }
  if (pages) *pages = n;
  return out;
}

}  // namespace ledgertest
