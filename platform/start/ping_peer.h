// A peer on node 1 that exercises the domain's ping service through the
// simulated router once the domain is up: it finds service 15, sends a ping,
// an 8192-byte echo and a burst request without TLVs, and reports every
// answer decoded.  What `--ping-peer` starts.
#pragma once

namespace tp::sim {

// Starts the peer on a thread of its own; it ends after the burst, or when
// an answer does not come (reported).
void start_ping_peer();

}  // namespace tp::sim
