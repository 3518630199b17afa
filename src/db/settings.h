// The ledger's settings: one table of named values, for every choice the
// treasurer makes that is not a record of its own (date format, lock after
// idle minutes, fiscal year start, ...).
//
//   ledger_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID
//
// A key is lower-case words joined by dots, the subject first
// ("lock.idle_minutes", "format.date"). Values are text; a module that keeps
// a number or a list writes its own text form and checks what it reads back
// (a value written by another program or a restored backup may be anything).
// A missing key means the setting's default, which lives in the module that
// reads it.
//
// Keys that begin with "local." belong to this machine (a folder path, a
// window size): they stay out of backups, and a restore leaves them as they
// are. Every other key is part of the ledger and travels with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace db {

constexpr std::string_view kLocalSettingPrefix = "local.";

// Creates the table when missing (its own transaction).
[[nodiscard]] Result<> ensure_settings_table(Db& db);

// The stored value of `key`, or nullopt when none is stored.
[[nodiscard]] Result<std::optional<std::string>> get_setting(Db& db, std::string_view key);

// Stores `value` under `key`, replacing any earlier value. Runs in the
// caller's transaction when one is open.
[[nodiscard]] Result<> set_setting(Db& db, std::string_view key, std::string_view value);

// Removes `key` (back to its default). Removing a missing key is no error.
[[nodiscard]] Result<> clear_setting(Db& db, std::string_view key);

struct Setting {
  std::string key;
  std::string value;
  bool operator==(const Setting&) const = default;
};

// Every stored setting whose key begins with `prefix` (all of them for an
// empty prefix), in key order.
[[nodiscard]] Result<std::vector<Setting>> list_settings(Db& db, std::string_view prefix = {});

}  // namespace db
