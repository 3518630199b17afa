#include "lib/bridge.h"

namespace bridge {

std::span<const Command> backup_commands() { return {}; }

}  // namespace bridge
