// The session commands: set-up, the bootstrap state, unlock and lock; the
// administration beside them (the PIN, the church's name, the recovery code,
// the lock and privacy settings) and the page's report of activity.
//
// change_pin, new_recovery_code and reset_pin_with_recovery_code hash with
// Argon2id, so they run on a worker, as set-up does, and take their own locks.
#include "app/bridge.h"
#include "app/session.h"
#include "lib/json_writer.h"

namespace bridge {

namespace {

struct NoArgs {};
struct SetupArgs {
  // These fields are tied to JSON keys in the table below by member pointer, so "adminPin" on the
  // wire fills admin_pin here. Renaming a field changes nothing for the page; renaming the key
  // string does.
  std::string name;
  std::string admin_pin;
};
// Shared by unlock_session and new_recovery_code, which both ask for nothing but the PIN.
struct UnlockArgs {
  std::string admin_pin;
};
struct NameArgs {
  std::string name;
};
struct ChangePinArgs {
  std::string current_pin;
  std::string new_pin;
};
struct ResetArgs {
  std::string recovery_code;
  std::string new_pin;
};
struct SecurityArgs {
  int64_t idle_lock_minutes = 0;
  bool private_while_locked = false;
};

// {"recovery_code": CODE}, or the message.
Reply code_or(const std::expected<std::string, std::string>& r) {
  // The message passes through unchanged, so the wording the page gets is the one chosen in the
  // commands functions.
  if (!r) return std::unexpected(r.error());
  JsonWriter w;
  w.begin_object();
  w.field("recovery_code", *r);
  w.end_object();
  return w.out;
}

// Success carries no value, and a Reply has to be JSON text, so the four letters null stand for
// it.
Reply null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

// The access kind decides who locks. Handlers under Read and Write pass c.db(), the connection the
// bridge already holds locked. Handlers under Session pass only c.state, because the functions
// behind them take what locks they need; handing them a held database would break that order. The
// four entries ending in `nullptr, true` are the ones that hash on a worker.
const Command kSessionCommands[] = {
    open_while_private(command<NoArgs>("get_bootstrap_state", Access::Read, {},
                                       [](Context& c, const NoArgs&) -> Reply {
                                         auto r = commands::get_bootstrap_state(c.db(), c.state);
                                         if (!r) return std::unexpected(r.error());
                                         return commands::to_json(*r);
                                       })),
    command<SetupArgs>(
        "setup_church", Access::Session, {{"name", &SetupArgs::name}, {"adminPin", &SetupArgs::admin_pin}},
        [](Context& c, const SetupArgs& a) {
          // No hasher is given, so the function's default applies; only a direct caller can put
          // another in its place.
          return null_or(commands::setup_church(c.state, a.name, a.admin_pin));
        },
        nullptr, true),
    open_while_private(
        command<UnlockArgs>("unlock_session", Access::Read, {{"adminPin", &UnlockArgs::admin_pin}},
                            [](Context& c, const UnlockArgs& a) {
                              // Read and not Write, since the write check asks for an open
                              // session, which a locked caller does not have yet.
                              return null_or(commands::unlock_session(c.db(), c.state, a.admin_pin));
                            })),
    keeps_members(
        command<NoArgs>("lock_session", Access::Session, {},
                        [](Context& c, const NoArgs&) { return null_or(commands::lock_session(c.state)); })),
    // Someone is at the window (typing, clicking): dispatch itself notes it.
    keeps_members(command<NoArgs>("note_activity", Access::Session, {},
                                  [](Context&, const NoArgs&) -> Reply { return std::string("null"); })),
    open_while_private(command<NoArgs>("get_settings", Access::Read, {},
                                       [](Context& c, const NoArgs&) -> Reply {
                                         // Open while private because the view holds the church's
                                         // name and the lock settings, no giving.
                                         auto r = commands::get_security_view(c.db(), c.state);
                                         if (!r) return std::unexpected(r.error());
                                         return commands::to_json(*r);
                                       })),
    keeps_members(command<SecurityArgs>(
        "set_security_settings", Access::Write,
        {{"idleLockMinutes", &SecurityArgs::idle_lock_minutes},
         {"privateWhileLocked", &SecurityArgs::private_while_locked}},
        [](Context& c, const SecurityArgs& a) {
          // The range rule is given apart from this handler, as the entry's check: 0 and 1440
          // minutes pass it, -1 and 1441 get its message.
          return null_or(
              commands::set_security_settings(c.db(), c.state, a.idle_lock_minutes, a.private_while_locked));
        },
        [](const SecurityArgs& a) { return commands::check_idle_minutes(a.idle_lock_minutes); })),
    keeps_members(command<NameArgs>(
        "rename_church", Access::Write, {{"name", &NameArgs::name}},
        [](Context& c, const NameArgs& a) { return null_or(commands::rename_church(c.db(), a.name)); })),
    keeps_members(command<ChangePinArgs>(
        "change_pin", Access::Session,
        {{"currentPin", &ChangePinArgs::current_pin}, {"newPin", &ChangePinArgs::new_pin}},
        [](Context& c, const ChangePinArgs& a) {
          // The proof here is the current PIN and not an open session, hence Session access and
          // not Write.
          return null_or(commands::change_pin(c.state, a.current_pin, a.new_pin));
        },
        nullptr, true)),
    keeps_members(command<UnlockArgs>(
        "new_recovery_code", Access::Session, {{"adminPin", &UnlockArgs::admin_pin}},
        [](Context& c, const UnlockArgs& a) {
          return code_or(commands::new_recovery_code(c.state, a.admin_pin));
        },
        nullptr, true)),
    keeps_members(command<ResetArgs>(
        "reset_pin_with_recovery_code", Access::Session,
        {{"recoveryCode", &ResetArgs::recovery_code}, {"newPin", &ResetArgs::new_pin}},
        [](Context& c, const ResetArgs& a) {
          // The code in this reply is the renewed one. The code that was sent in is used up, so a
          // page that drops the reply leaves the user without a valid code.
          return code_or(commands::reset_pin_with_recovery_code(c.state, a.recovery_code, a.new_pin));
        },
        nullptr, true)),
};

}  // namespace

// The span points into the static table and copies nothing; it stays valid as long as the program
// runs.
std::span<const Command> session_commands() { return kSessionCommands; }

}  // namespace bridge
