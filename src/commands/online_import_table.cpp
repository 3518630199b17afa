#include "lib/bridge.h"

namespace bridge {

std::span<const Command> online_import_commands() { return {}; }

}  // namespace bridge
