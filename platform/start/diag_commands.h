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
// sent.  Call once.  False, with the reason printed, when the thread cannot start.
bool start_diag_commands(const std::vector<DiagCommand>& commands, const timespec& start,
                         const char* program);

// Names, at the end of a run, each packet never sent and one still waiting
// for its answer.  Nothing when no packet was given.
void report_unsent_diag_commands();

}  // namespace tp::sim
