#include "db/settings.h"

namespace db {

Result<> ensure_settings_table(Db& db) {
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  if (auto r = exec(db,
                    "CREATE TABLE IF NOT EXISTS ledger_settings (key TEXT PRIMARY KEY NOT NULL, "
                    "value TEXT NOT NULL) WITHOUT ROWID");
      !r)
    return r;
  return tx.commit();
}

Result<std::optional<std::string>> get_setting(Db& db, std::string_view key) {
  auto st = prepare(db, "SELECT value FROM ledger_settings WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  std::optional<std::string> value = st->text(0);
  if (auto ok = st->read_status(); !ok) return std::unexpected(ok.error());
  return value;
}

Result<> set_setting(Db& db, std::string_view key, std::string_view value) {
  auto st = prepare(db,
                    "INSERT INTO ledger_settings (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  st->bind(2, value);
  return st->run();
}

Result<> clear_setting(Db& db, std::string_view key) {
  auto st = prepare(db, "DELETE FROM ledger_settings WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  return st->run();
}

Result<std::vector<Setting>> list_settings(Db& db, std::string_view prefix) {
  // A range on the key rather than LIKE, whose wildcards a prefix could hold.
  // No key holds the byte 0xFF (it never occurs in UTF-8), so every key that
  // begins with the prefix sorts below prefix + 0xFF.
  std::string lower(prefix), upper(prefix);
  upper.push_back('\xff');
  auto st = prepare(db, "SELECT key, value FROM ledger_settings WHERE key >= ?1 AND key < ?2 ORDER BY key");
  if (!st) return std::unexpected(st.error());
  st->bind(1, lower);
  st->bind(2, upper);
  std::vector<Setting> out;
  auto r = each_row(*st, [&] { out.push_back(Setting{st->text(0), st->text(1)}); });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace db
