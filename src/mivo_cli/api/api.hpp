// The front of the API client, includes only: the three endpoint clients and the records MivoUser,
// MivoToken and IntegrationDetail. CreatedMivoUser is reached through api/models.hpp.
#pragma once

#include "mivo_cli/api/auth.hpp"
#include "mivo_cli/api/integrations.hpp"
#include "mivo_cli/api/models.hpp"
#include "mivo_cli/api/users.hpp"
