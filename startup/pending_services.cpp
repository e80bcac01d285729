#include "startup/pending_services.h"

void pending_procinfo_publish_domain_name() {}
void pending_device_layer_init_once() {}
