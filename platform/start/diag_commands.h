// The host side of --diag-cmd: sends the command packets to the domain
// through the simulated "/dev/diag" as the host's commands reach the root
// domain, and prints each answer decoded (diag_answer.h).
#pragma once

#include <time.h>

#include <vector>

#include "platform/start/options.h"

namespace tp::sim {

// Starts the thread that sends `commands` in order, each once the domain's
// init groups have run or at its time after `start` (CLOCK_MONOTONIC),
// whichever it names.  A packet no announced row serves is reported and not
// sent.  False, with the reason printed, when the thread cannot start.
bool start_diag_commands(const std::vector<DiagCommand>& commands, const timespec& start,
                         const char* program);

}  // namespace tp::sim
