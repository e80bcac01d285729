// How the stand-in shows a datagram of the simulated router: by its wex
// header, the one format every service and client on the router speaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tp::sim {

// "wex <type> txn T msg 0xMMMM payload L", with what does not add up said
// after it: fewer bytes than a header, an unknown control byte, a payload
// length other than what follows the header.
std::string describe_wex_datagram(std::span<const uint8_t> bytes);

}  // namespace tp::sim
