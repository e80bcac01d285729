#include "startup/pending_services.h"

void pending_procinfo_publish_domain_name() {}
