// Start-up's calls into services of the domain that are not built yet.
//
// Each entry stands for one call of the start-up sequence and does only what
// start-up's own behaviour needs; it goes, and its call site takes the real
// service, when that service lands.
#pragma once

// Process-information client: the domain's name given to the root domain.
void pending_procinfo_publish_domain_name();

// The service locator's start-up hook (servreg_loc_task_init), whose first
// step brings up the service-registry monitor: until the locator client
// lands, this runs that step alone.
void pending_servreg_loc_task_init();
