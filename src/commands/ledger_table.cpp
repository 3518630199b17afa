#include "lib/bridge.h"

namespace bridge {

std::span<const Command> ledger_commands() { return {}; }

}  // namespace bridge
