// The mask-change notification: the client's mask-changed flags turned into
// run-control events for the rest of the domain.
//
// Bits of diag_mask_changed_flags and the event each raises: 0
// "diag:event_mask_change", 1 "diag:log_mask_change", 2
// "diag:msg_mask_change", 3 "diag:log_listener_change", 4
// "diag:event_listener_change".  A bit is cleared (compare-and-swap) only
// once its event was raised; a failed one stays set for the next
// notification.
//
// The events belong to run control, a layer above the client: start-up
// installs the function that raises one by name before the client starts.
// Context: the receive thread.
#pragma once

#include <cstdint>

// Raises the run-control event |name|; true when it was raised.
using diag_mask_event_raiser = bool (*)(const char* name);

// Installs the raiser (null: none, and every notification leaves its bits).
void diag_set_mask_event_raiser(diag_mask_event_raiser raiser);

// Raises the events of the set bits, bits 0 to 4 in order; a bit whose event
// cannot be raised is logged to "DiagLSM_Errors" and stays set.
void diag_mask_change_notify();
