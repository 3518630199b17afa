// The session commands: set-up, the bootstrap state, unlock and lock.
#include "app/bridge.h"
#include "app/session.h"

namespace bridge {

namespace {

struct NoArgs {};
struct SetupArgs {
  std::string name;
  std::string admin_pin;
};
struct UnlockArgs {
  std::string admin_pin;
};

Reply null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

const Command kSessionCommands[] = {
    command<NoArgs>("get_bootstrap_state", Access::Read, {},
                    [](Context& c, const NoArgs&) -> Reply {
                      auto r = commands::get_bootstrap_state(c.db(), c.state);
                      if (!r) return std::unexpected(r.error());
                      return commands::to_json(*r);
                    }),
    command<SetupArgs>(
        "setup_church", Access::Session, {{"name", &SetupArgs::name}, {"adminPin", &SetupArgs::admin_pin}},
        [](Context& c, const SetupArgs& a) {
          return null_or(commands::setup_church(c.state, a.name, a.admin_pin));
        },
        nullptr, true),
    command<UnlockArgs>("unlock_session", Access::Read, {{"adminPin", &UnlockArgs::admin_pin}},
                        [](Context& c, const UnlockArgs& a) {
                          return null_or(commands::unlock_session(c.db(), c.state, a.admin_pin));
                        }),
    keeps_members(
        command<NoArgs>("lock_session", Access::Session, {},
                        [](Context& c, const NoArgs&) { return null_or(commands::lock_session(c.state)); })),
};

}  // namespace

std::span<const Command> session_commands() { return kSessionCommands; }

}  // namespace bridge
