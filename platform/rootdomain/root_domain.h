// The simulated root domain: installs every simulated driver at its device
// path.  The start code calls it once before the domain starts; tests install
// only the drivers they use.
#pragma once

namespace tp::sim {

void install_root_domain();

}  // namespace tp::sim
