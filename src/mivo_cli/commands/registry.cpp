#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/commands/integrations.hpp"

namespace mivo_cli::commands {

// The command modules are added here as they are built.
const CommandRegistry& builtin_registry() {
    static const CommandRegistry registry{
        {"mivo_cli.commands.integrations", integrations_module_members},
    };
    return registry;
}

}  // namespace mivo_cli::commands
