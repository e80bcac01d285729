/*
 * Turns the bytes of a datagram into one line of text: type and header fields first, then a note
 * when the byte count behind the header differs from the length it claims.
 */
#include "platform/start/wex_datagram.h"

#include <cstdio>

#include "ipc/wex/wex_idl_types.h"

namespace tp::sim {

std::string describe_wex_datagram(std::span<const uint8_t> bytes) {
  wex_msg_header hdr{};
  if (!wex_header_parse(bytes.data(), bytes.size(), &hdr)) {
    return "not wex (" + std::to_string(bytes.size()) + " bytes, under a header)";
  }
  // Indexed by the type wex_type_for_control stores, so the order must follow its numbering.
  static constexpr const char* kTypeNames[] = {"request", "response", "indication"};
  uint32_t type = 0;
  char text[128];
  int n = wex_type_for_control(hdr.control, &type)
              ? std::snprintf(text, sizeof text, "wex %s", kTypeNames[type])
              : std::snprintf(text, sizeof text, "wex control 0x%02x", hdr.control);
  // n counts the characters so far, so this text overwrites the terminator.
  n += std::snprintf(text + n, sizeof text - n, " txn %u msg 0x%04x payload %u", hdr.txn_id,
                     hdr.msg_id, hdr.payload_len);
  const size_t carried = bytes.size() - WEX_HEADER_LEN;
  if (carried != hdr.payload_len) {
    std::snprintf(text + n, sizeof text - n, " (%zu bytes follow)", carried);
  }
  return text;
}

}  // namespace tp::sim
