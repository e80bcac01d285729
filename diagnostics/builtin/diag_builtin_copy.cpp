// Responses that echo their request.
#include <cstring>

#include "diagnostics/builtin/diag_builtin_internal.h"
#include "diagnostics/pkt/diagpkt.h"

// Allocates under the request's own subsystem and command code, then overwrites the whole response
// with the request; a failed allocation copies nothing.
void* diag_builtin_copy_rsp(const void* req_pkt, uint16_t length) {
  const auto* req = static_cast<const uint8_t*>(req_pkt);
  void* rsp = diagpkt_subsys_alloc(diagpkt_subsys_get_id(req), diagpkt_subsys_get_cmd_code(req), length);
  if (rsp != nullptr) std::memcpy(rsp, req, length);
  return rsp;
}
