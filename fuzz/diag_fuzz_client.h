// Shared by the fuzz targets of the diagnostics client's command path: the
// client as start-up leaves it, connected to the simulated root domain, and
// the way a target reports what it found.
//
// diag_fuzz_client.cpp also stands in for what these targets do not build:
// the client's ring logs (nothing is created, every line is dropped) and the
// shrunk-message senders (dropped).
#pragma once

#include <string>

#include "platform/rootdomain/diag_driver.h"

namespace tp::fuzz {

// The simulated "/dev/diag", opened by the client with its response pools
// ready; made on first use and never destroyed, so it stays registered for
// the run.
sim::DiagDriver& diag_client();

// Ends the run as a finding: prints |what| and aborts.
[[noreturn]] void finding(const std::string& what);

}  // namespace tp::fuzz
