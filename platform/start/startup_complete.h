// The host's view of the domain's start-up: one thread waits for the
// "initgroups" event, which start-up signals once every init group has run,
// prints that the domain is up and releases whoever waits for it.
#pragma once

namespace tp::sim {

// Starts the watching thread.  False, with the reason printed, when it cannot
// start.
bool watch_startup(const char* program);

// Blocks until the watching thread has seen start-up complete.
void wait_for_startup();

}  // namespace tp::sim
