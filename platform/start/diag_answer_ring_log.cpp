// Answers of subsystem 77: the ring-log commands.
#include "platform/rootdomain/diag_decode_ulog.h"
#include "platform/start/diag_answer.h"

namespace tp::sim {

std::string describe_ring_log_answer(const diag::ResponsePacket& /*answer*/,
                                     std::span<const uint8_t> packet) {
  // The host client reads the whole packet (error answers included) itself.
  return diag::describe_ulog_answer(packet);
}

}  // namespace tp::sim
