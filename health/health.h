// health/: what the health-monitoring folder offers the rest of the domain.
//
// - The fatal-error path and its macros (ERR_FATAL, ERR_ASSERT, ...) that
//   every subsystem ends an unrecoverable condition with (err_fatal.h).
// - The crash record shared with the root domain (err_coredump.h).
// - The error-device client that hands the record to the root domain and
//   fetches its configuration byte (err_dak_client.h).
#pragma once

#include "health/err_coredump.h"
#include "health/err_dak_client.h"
#include "health/err_fatal.h"
