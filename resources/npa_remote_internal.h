// What the remote-resource files share: the dak handle of "/dev/npa", the
// protocol resource's name, the pending records issued for remote nodes,
// and the events that have a root-side event.
#pragma once

#include <cstdint>

#include "resources/resources.h"

namespace tp::npa::remote {

inline constexpr const char* kProtocolName = "/protocol/velo/dak";

// The handle of "/dev/npa" (positive once the protocol resource exists).
int dak_handle();

// A pending record of a remote node, now issued: only such a record may
// define a node, once.
void issue(npa_remote_define_record* record);
// True (and the record is no longer issued) when `record` was issued.
bool take_issued(const void* record);

// The root-side events: an event is registered once its 292 succeeded.
void register_event(npa_remote_event_record* record);
// Unregisters and returns the record of `event`, or null.
npa_remote_event_record* unregister_event(const npa_event* event);

}  // namespace tp::npa::remote
