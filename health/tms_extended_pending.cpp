// See tms_extended_pending.h: the extended form of health lines joins here.
#include "health/tms_extended_pending.h"

void tms_pending_extended_message(const tp::tms::ExtMsgSite& /*site*/, tms_fmt_args /*args*/) {}
