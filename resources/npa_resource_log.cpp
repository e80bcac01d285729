// Resource logs: where a resource's and its clients' lines go.  Resources
// start on "NPA Log" and clients on their resource's log at creation; a
// resource may add or remove logs through tees.
//
// Writers read a resource's or client's log word without a lock, like tee
// membership: change logs only while nothing writes through them (start-up).
#include "resources/resources.h"

namespace {

using tp::core::CoreLockScope;

}  // namespace

int npa_set_resource_log(const char* log_name, npa_resource* resource,
                         npa_log_operation operation) {
  if (log_name == nullptr || resource == nullptr || resource->definition == nullptr) return -1;
  if (operation != ULogCore_TeeAdd && operation != ULogCore_TeeRemove) return -1;
  ULogHandle* named = nullptr;
  if (ULogCore_FindOrCreateHandle(&named, log_name) != 0) return -1;
  CoreLockScope lock(resource->node_lock);
  ULogHandle* old_log = resource->log;
  ULogHandle* new_log = operation(old_log, named);
  for (npa_client* client = resource->clients; client != nullptr; client = client->next) {
    client->log = client->log == old_log ? new_log : operation(client->log, named);
  }
  resource->log = new_log;
  return 0;
}

int npa_set_log(const char* log_name, npa_resource* resource) {
  return npa_set_resource_log(log_name, resource, ULogCore_TeeRemove);
}
