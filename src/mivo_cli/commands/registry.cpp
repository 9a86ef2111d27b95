#include "mivo_cli/commands/base.hpp"

namespace mivo_cli::commands {

// The command modules are added here as they are built.
const CommandRegistry& builtin_registry() {
    static const CommandRegistry registry{};
    return registry;
}

}  // namespace mivo_cli::commands
