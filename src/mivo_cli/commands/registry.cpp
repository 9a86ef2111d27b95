/*
 * Maps each built-in command module's name to the loader that lists its visible members.
 */
#include "mivo_cli/commands/registry.hpp"

#include "mivo_cli/commands/auth.hpp"
#include "mivo_cli/commands/integrations.hpp"
#include "mivo_cli/commands/users.hpp"

namespace mivo_cli::commands {

const CommandRegistry& builtin_registry() {
    // Built once, on the first call; every later call returns the same map.
    static const CommandRegistry registry{
        {"mivo_cli.commands.auth", auth_module_members},
        {"mivo_cli.commands.integrations", integrations_module_members},
        {"mivo_cli.commands.users", users_module_members},
    };
    return registry;
}

}  // namespace mivo_cli::commands
