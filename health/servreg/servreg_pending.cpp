// See servreg_pending.h: what the monitor asks of the locator, not built yet.
#include "health/servreg/servreg_pending.h"

void servreg_pending_register_loc_avail() {}
