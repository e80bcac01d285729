// Internal to health/: where the extended message of a text line is sent
// from until the diagnostics client's extended-message sender exists.
#pragma once

#include "health/tms_log.h"

// The one call site of the extended form of health lines: `site` is the
// line's constant descriptor (subsystem 100, mask 0x4, "TALO:" format), `args`
// the line's own values.  Sends nothing yet; when the sender lands this calls
// it with both, and this file and its .cpp go.
void tms_pending_extended_message(const tp::tms::ExtMsgSite& site, tms_fmt_args args);
