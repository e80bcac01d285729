// The list of common handlers that the service framework consults for a
// message id below 32 that a service's own handler table lacks.
//
// Handlers are added at start-up, before any service handles a request, and
// never removed, so the service tasks read the list without a lock.
#include <cstdlib>

#include "ipc/wesv/wesv_internal.h"

namespace {

struct CommonHandler {
  wex_link<CommonHandler> link;
  uint16_t msg_id;
  wex_common_handler_fn handler;
};

constinit wex_list<CommonHandler, &CommonHandler::link> g_common_handlers{};

constexpr uint16_t kCommonIdLimit = 32;

}  // namespace

uint32_t wex_register_common_handler(uint16_t msg_id, wex_common_handler_fn handler) {
  if (msg_id >= kCommonIdLimit || handler == nullptr) return WESV_ERR_INTERNAL;
  auto* node = static_cast<CommonHandler*>(std::calloc(1, sizeof(CommonHandler)));
  if (node == nullptr) return WESV_ERR_NO_MEMORY;
  node->msg_id = msg_id;
  node->handler = handler;
  g_common_handlers.push_back(node);
  return WESV_SUCCESS;
}

namespace tp::wesv {

wex_common_handler_fn find_common_handler(uint16_t msg_id) {
  const CommonHandler* node =
      g_common_handlers.find([&](const CommonHandler* n) { return n->msg_id == msg_id; });
  return node != nullptr ? node->handler : nullptr;
}

}  // namespace tp::wesv
