// The host's own threads beside the domain (the --run-for timer, the
// --diag-cmd sender, the start-up watch): detached POSIX threads.
#pragma once

namespace tp::sim {

// Starts a detached thread running body(arg).  False, with "<program>:
// cannot start the <what>: <reason>" on standard error, when it cannot start.
bool start_host_thread(void* (*body)(void*), void* arg, const char* what, const char* program);

}  // namespace tp::sim
