// The framework's plugins: identity (the request is the state), null (every
// request is 0) and marker (no client at all).
#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_plugins")

namespace {

constexpr uint32_t kAllClientTypes = 0xFFFFFFFF;

// Copies a vector request into `buffer` (room for the definition's max
// elements) and makes it the resource's state vector.  Fatal: more elements
// than the max, or elements without a vector.
uint32_t take_vector(npa_resource* r, const npa_work_request& request, uint32_t* buffer,
                     bool is_record) {
  const uint32_t length = request.state;
  const uint32_t max = r->definition->max;
  NPA_CHECK(length <= max);
  NPA_CHECK(length == 0 || (request.vector != nullptr && buffer != nullptr));
  r->active_max = length;
  r->request_state = length;
  if (length != 0) {
    memscpy(buffer, size_t{max} * sizeof(uint32_t), request.vector,
            size_t{length} * sizeof(uint32_t));
  }
  r->state_vector = buffer;
  if (is_record) r->record_vector = buffer;
  return length;
}

}  // namespace

uint32_t npa_identity_update_fcn(npa_resource* r, npa_client* client) {
  const npa_work_request& request = client->work[client->index ^ 1];
  const uint32_t value = request.state;
  switch (client->type) {
    case NPA_CLIENT_REQUIRED:
      r->required_state = value;
      r->latest_value = value;
      return value;
    case NPA_CLIENT_SUPPRESSIBLE:
      r->suppressible_state = value;
      r->latest_value = value;
      return value;
    case NPA_CLIENT_SUPPRESSIBLE2:
      r->suppressible2_state = value;
      return value;
    default:
      break;
  }
  if ((r->definition->attributes & NPA_RESOURCE_VECTOR_STATE) == 0) return value;
  switch (client->type) {
    case NPA_CLIENT_VECTOR:
      return take_vector(r, request, r->required_vector, true);
    case NPA_CLIENT_SUPPRESSIBLE_VECTOR:
      return take_vector(r, request, r->suppressible_vector, true);
    case NPA_CLIENT_SUPPRESSIBLE2_VECTOR:
      return take_vector(r, request, r->suppressible2_vector, false);
    default:
      return value;
  }
}

uint32_t npa_null_update_fcn(npa_resource*, npa_client*) {
  return 0;
}

uint32_t npa_marker_update_fcn(npa_resource*, npa_client*) {
  ERR_FATAL(nullptr);
}

void npa_no_client_create_fcn(npa_client* client) {
  client->resource = nullptr;
  client->resource_data = 0;
}

const npa_resource_plugin npa_identity_plugin = {
    npa_identity_update_fcn, kAllClientTypes, nullptr, nullptr, nullptr,
    {nullptr, nullptr},      nullptr};

const npa_resource_plugin npa_null_plugin = {
    npa_null_update_fcn, kAllClientTypes, nullptr, nullptr, nullptr, {nullptr, nullptr}, nullptr};

const npa_resource_plugin npa_marker_plugin = {
    npa_marker_update_fcn, 0,      npa_no_client_create_fcn, nullptr, nullptr,
    {nullptr, nullptr},    nullptr};
