/*
 * Maps each session command's name and argument list to a handler that calls the commands layer
 * and turns the result into reply text or an error.
 */
#include "commands/session.h"
#include "lib/bridge.h"

namespace bridge {

namespace {

// Success without a value becomes the JSON text null.
Reply null_or(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

// Handlers read arguments by position, so a[0] and a[1] must follow the order of the list beside
// them.
const Command kSessionCommands[] = {
    {"get_bootstrap_state", {},
     [](AppState& s, const Args&) -> Reply {
       auto r = commands::get_bootstrap_state(s);
       if (!r) return std::unexpected(r.error());
       return commands::to_json(*r);
     }},
    {"setup_church", {{"name", ArgKind::Text}, {"adminPin", ArgKind::Text}},
     [](AppState& s, const Args& a) { return null_or(commands::setup_church(s, a[0].text, a[1].text)); },
     true},
    {"unlock_session", {{"adminPin", ArgKind::Text}},
     [](AppState& s, const Args& a) { return null_or(commands::unlock_session(s, a[0].text)); }},
    {"lock_session", {},
     [](AppState& s, const Args&) { return null_or(commands::lock_session(s)); }},
};

}  // namespace

std::span<const Command> session_commands() { return kSessionCommands; }

}  // namespace bridge
