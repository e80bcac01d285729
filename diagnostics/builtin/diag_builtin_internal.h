// Pieces the built-in command handlers share.
#pragma once

#include <cstdint>

// A response of |length| bytes (at least 4) that is a copy of the request,
// header included; null when none can be allocated.
void* diag_builtin_copy_rsp(const void* req_pkt, uint16_t length);

// Sub-commands 1 and 9 of the test command; |req_pkt| holds |length| bytes,
// at least 6.
void* diag_lsm_legacy_counter_cmd(const uint8_t* req_pkt, uint16_t length, uint16_t code,
                                  uint16_t sub_command);
