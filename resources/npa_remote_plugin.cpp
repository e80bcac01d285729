// The remote plugin: a client of a remote resource is a client of the
// root's, and every request goes to the root; the root's answer is the
// request's result.
#include <cstring>

#include "platform/platform.h"
#include "resources/npa_remote_internal.h"

// Carries client creation, requests and destruction to the root over dak handles. Creation goes
// through the "/dev/npa" handle and yields a handle for the one client, kept in a record that
// client->resource_data points to. Updates and destruction work on that handle, so they need a
// creation that succeeded. For a vector resource the record can also hold the root's shared
// buffer, which an update fills before it makes the request.
ERR_FATAL_SOURCE("npa_remote_dak_protocol")

namespace {

constexpr uint32_t kMethodCreateClient = 264;
constexpr uint32_t kMethodRequest = 267;
constexpr uint32_t kMethodVectorRequest = 270;
constexpr uint32_t kMethodLimitMax = 272;
constexpr uint32_t kMethodSharedBuffer = 291;
constexpr uint32_t kSharedBufferWords = 36;
// npa_remote_update_fcn needs a case for each type in this mask, since its default is fatal.
constexpr uint32_t kRemoteTypes = NPA_CLIENT_REQUIRED | NPA_CLIENT_LIMIT_MAX | NPA_CLIENT_VECTOR |
                                  NPA_CLIENT_SUPPRESSIBLE | NPA_CLIENT_SUPPRESSIBLE_VECTOR;
constexpr uint32_t kRefused = static_cast<uint32_t>(-1);

npa_remote_client_record* record_of(const npa_client* client) {
  return reinterpret_cast<npa_remote_client_record*>(client->resource_data);
}

// A vector travels in the root's shared buffer when it fits, else as the
// client's own.
const uint32_t* vector_to_send(const npa_client* client, const npa_work_request& request) {
  uint32_t* shared = record_of(client)->shared_buffer;
  const uint32_t length = request.state;
  // For a vector, request.state is its length in words: 36 words (144 bytes) still go through the
  // buffer, 37 go by the client's own pointer.
  if (shared == nullptr || request.vector == nullptr || length == 0 ||
      length > kSharedBufferWords) {
    return request.vector;
  }
  std::memcpy(shared, request.vector, size_t{length} * sizeof(uint32_t));
  return shared;
}

}  // namespace

uint32_t npa_remote_create_client_ex_fcn(npa_client* client, uint32_t value, void* data) {
  const char* resource_name = client->resource->definition->name;
  int handle = 0;
  if (velo_dak_handle_invoke(tp::npa::remote::dak_handle(), kMethodCreateClient, resource_name,
                             tp::npa::name_length(resource_name), client->name,
                             tp::npa::name_length(client->name), client->type, value, data,
                             &handle) != 0) {
    return kRefused;
  }
  auto* record = static_cast<npa_remote_client_record*>(
      tp::npa::heap_take(sizeof(npa_remote_client_record)));
  record->handle = handle;
  if (client->resource->definition->attributes & NPA_RESOURCE_VECTOR_STATE) {
    // Zero at the start, so a failed call that writes nothing leaves a null buffer and
    // vector_to_send falls back to the client's vector.
    uintptr_t shared = 0;
    (void)velo_dak_handle_invoke(handle, kMethodSharedBuffer, &shared);
    record->shared_buffer = reinterpret_cast<uint32_t*>(shared);
  }
  client->resource_data = reinterpret_cast<uintptr_t>(record);
  return 0;
}

uint32_t npa_remote_update_fcn(npa_resource* resource, npa_client* client) {
  NPA_CHECK(resource != nullptr && client != nullptr && record_of(client) != nullptr);
  // The request to send is in the slot that index does not name: index 0 reads work[1], index 1
  // reads work[0].
  const npa_work_request& request = client->work[client->index ^ 1];
  const int handle = record_of(client)->handle;
  const uint32_t flags = client->request_attr;
  switch (client->type) {
    case NPA_CLIENT_REQUIRED:
    case NPA_CLIENT_SUPPRESSIBLE:
      NPA_CHECK(velo_dak_handle_invoke(handle, kMethodRequest, request.state, flags) == 0);
      return request.state;
    case NPA_CLIENT_LIMIT_MAX:
      NPA_CHECK(velo_dak_handle_invoke(handle, kMethodLimitMax, request.state, flags) == 0);
      // A limit is not a requested state, so the resource keeps the request_state it has.
      return resource->request_state;
    case NPA_CLIENT_VECTOR:
    case NPA_CLIENT_SUPPRESSIBLE_VECTOR:
      NPA_CHECK(velo_dak_handle_invoke(handle, kMethodVectorRequest, request.state,
                                       vector_to_send(client, request), flags) == 0);
      return request.state;
    default:
      ERR_FATAL(nullptr);
  }
}

void npa_remote_destroy_client_fcn(npa_client* client) {
  NPA_CHECK(client != nullptr && record_of(client) != nullptr);
  (void)velo_dak_close(record_of(client)->handle);
  // Freed only after the close, which reads the handle from the record; the zero below then stops
  // a later update or destroy at its check.
  Core_Free(record_of(client));
  client->resource_data = 0;
}

const npa_resource_plugin npa_remote_plugin = {npa_remote_update_fcn,
                                               kRemoteTypes,
                                               nullptr,
                                               npa_remote_destroy_client_fcn,
                                               npa_remote_create_client_ex_fcn,
                                               {nullptr, nullptr},
                                               nullptr};
