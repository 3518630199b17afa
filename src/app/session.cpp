#include "app/session.h"

#include <future>

#include "lib/auth.h"
#include "lib/clock.h"
#include "lib/json_writer.h"
#include "lib/text.h"
#include "db/schema.h"

namespace commands {

std::string to_json(const BootstrapState& b) {
  JsonWriter w;
  w.begin_object();
  w.field("church_configured", b.church_configured);
  w.field("church_name", b.church_name);
  w.field("session_unlocked", b.session_unlocked);
  w.field("db_path", b.db_path);
  w.end_object();
  return w.out;
}

std::expected<void, std::string> setup_church(AppState& state, std::string_view name,
                                              std::string_view admin_pin, const PinHasher& hasher) {
  std::string church = trim_unicode(name);
  if (church.empty()) return std::unexpected(std::string("Enter a church name."));

  std::expected<std::string, std::string> hashed;
  try {
    std::string pin(admin_pin);
    hashed = std::async(std::launch::async, [&hasher, pin] {
               return hasher ? hasher(pin) : auth::hash_pin(pin);
             }).get();
  } catch (...) {
    return std::unexpected(std::string("Could not secure your PIN. Try again."));
  }
  if (!hashed) return std::unexpected(hashed.error());

  {
    auto conn = take_db(state);
    if (!conn) return std::unexpected(conn.error());
    db::Db& d = **conn;
    auto q = db::prepare(d, "SELECT 1 FROM church_profile WHERE id = 1");
    if (!q) return std::unexpected(q.error());
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (*row)
      return std::unexpected(
          std::string("Church profile already configured. Quit and reopen the app, or use Unlock if you see "
                      "the main screen."));
    auto ins = db::prepare(
        d, "INSERT INTO church_profile (id, name, admin_pin_hash, created_at) VALUES (1, ?1, ?2, ?3)");
    if (!ins) return std::unexpected(ins.error());
    ins->bind(1, std::string_view(church));
    ins->bind(2, std::string_view(*hashed));
    const std::string created_at = now_iso();
    ins->bind(3, created_at);
    if (auto r = ins->run(); !r) return std::unexpected(r.error());
    if (auto r = db::ensure_default_funds(d); !r) return std::unexpected(r.error());
  }

  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  Instant now = state.clock();
  (*session)->unlocked = true;
  (*session)->unlocked_until = now + kSessionLength;
  return {};
}

std::expected<BootstrapState, std::string> get_bootstrap_state(Held<db::Db>& conn, AppState& state) {
  BootstrapState b;
  auto q = db::prepare(*conn, "SELECT name FROM church_profile WHERE id = 1");
  if (!q) return std::unexpected(q.error());
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (*row) b.church_name = q->text(0);
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  b.session_unlocked = session_open(**session, state.clock());
  b.church_configured = b.church_name.has_value();
  b.db_path = to_valid_utf8(state.db_path.string());
  return b;
}

std::expected<void, std::string> unlock_session(Held<db::Db>& conn, AppState& state,
                                                std::string_view admin_pin) {
  std::string stored;
  {
    auto q = db::prepare(*conn, "SELECT admin_pin_hash FROM church_profile WHERE id = 1");
    if (!q) return std::unexpected(std::string("Configure church profile first."));
    auto row = q->step();
    if (!row || !*row) return std::unexpected(std::string("Configure church profile first."));
    stored = q->text(0);
  }
  auto ok = auth::verify_pin(admin_pin, stored);
  if (!ok || !*ok) return std::unexpected(std::string("Invalid PIN."));
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  (*session)->unlocked = true;
  (*session)->unlocked_until = state.clock() + kSessionLength;
  (*session)->actor = "admin";
  return {};
}

std::expected<void, std::string> lock_session(AppState& state) {
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  **session = SessionState{};
  return {};
}

std::expected<std::string, std::string> require_write(AppState& state) {
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  if (!session_open(**session, state.clock()))
    return std::unexpected(std::string("Unlock with your admin PIN to make changes."));
  return (*session)->actor;
}

}  // namespace commands
