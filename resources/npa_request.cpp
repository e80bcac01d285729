// The request operations: how an issued request reaches npa_process_request,
// on the caller's thread for a synchronous client and on
// "NPA_ASYNC_REQUEST_WL" for an asynchronous one.
//
// A client starts on its first-request operation, which always processes
// (changed or not) and moves the client to its steady operation; a request
// with NPA_REQUEST_REARM moves it back once processed.
#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_client")

namespace {

using tp::core::CoreLockScope;

// The client has never been processed, or its last request did not ask to
// be re-armed.
// The sequence of an asynchronous client is written on the request loop.
bool takes_first_request_form(const npa_client* client, uint32_t flags) {
  return __atomic_load_n(&client->sequence, __ATOMIC_RELAXED) == 0 ||
         (flags & NPA_REQUEST_REARM) == 0;
}

}  // namespace

void npa_first_sync_request(npa_client* client, int changed) {
  if (takes_first_request_form(client, client->request_attr)) {
    npa_set_request_operation(client, npa_submit_request);
    npa_submit_request(client, 1);
  } else {
    npa_submit_request(client, changed);
  }
}

void npa_submit_request(npa_client* client, int changed) {
  if (changed) {
    client->work[client->index ^ 1] = client->pending;
    npa_process_request(client);
    return;
  }
  NPA_CHECK(client->resource != nullptr);
  client->request_attr = 0;
  client->sequence |= 1;
  uint32_t request_state;
  uint32_t active_state;
  {
    // The states may be changing under another client's request.
    CoreLockScope lock(client->resource->node_lock);
    request_state = client->resource->request_state;
    active_state = client->resource->active_state;
  }
  npa_request_processed(client, request_state, active_state);
}

void npa_async_complete_cb(npa_client* client, int changed) {
  NPA_CHECK(client->async != nullptr);
  // Set before the post: the loop re-arms the client only after it has
  // processed the posted request.
  if (takes_first_request_form(client, client->async->pending_flags)) {
    npa_set_request_operation(client, npa_post_async_request);
  }
  npa_post_async_request(client, changed);
}

void npa_post_async_request(npa_client* client, int) {
  NPA_CHECK(client->async != nullptr);
  void* item = nullptr;
  NPA_CHECK(CoreWorkContainer_AllocItem(npa_graph.request_container, &item) == 0);
  auto* request = static_cast<npa_async_request_item*>(item);
  *request = npa_async_request_item{client, client->pending, client->async->pending_flags};
  client->async->pending_flags = 0;
  NPA_CHECK(CoreWorkContainer_PutAndSignal(npa_graph.request_container, item) == 0);
}

void npa_async_request_handler(void* item) {
  NPA_CHECK(item != nullptr);
  const auto* request = static_cast<const npa_async_request_item*>(item);
  npa_client* client = request->client;
  NPA_CHECK(client != nullptr);
  client->work[client->index ^ 1] = request->request;
  client->request_attr = request->flags | NPA_REQUEST_ASYNC_PROCESSED;
  npa_process_request(client);
}
