// Printing the answers to the host's command packets (--diag-cmd).
//
// An answer is described by the decoder of the subsystem and command code it
// answers, when a row of the table in diag_answer_decoders.cpp names one,
// else by the generic response decoder of the simulated root domain.  A
// subsystem's decoder goes in a file of its own with one row in that table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/rootdomain/diag_decode.h"

namespace tp::sim {

// Describes an answer of its subsystem: the subsystem response (its body
// behind the header), or the error response echoing one of its requests;
// `packet` is the same answer's bytes, for decoders that read them whole.
using DiagAnswerDecoder = std::string (*)(const diag::ResponsePacket& answer,
                                          std::span<const uint8_t> packet);

struct DiagAnswerDecoderRow {
  uint8_t subsystem_id;
  uint16_t first_code;  // inclusive range of subsystem command codes
  uint16_t last_code;
  DiagAnswerDecoder decode;
};

// The decoders' table.
std::span<const DiagAnswerDecoderRow> diag_answer_decoders();

// The row serving (subsystem_id, code), or null.
const DiagAnswerDecoderRow* find_diag_answer_decoder(uint8_t subsystem_id, uint16_t code);

// One line for a send record that answers a command: "<generic line>: <the
// subsystem decoder's text>" when a decoder serves it, else the generic line.
std::string describe_diag_answer(std::span<const uint8_t> record);

// ---- the decoders (one file each)

// Subsystem 37, crash injection: accepted, or refused with error 0x13.
std::string describe_crash_injection_answer(const diag::ResponsePacket& answer,
                                            std::span<const uint8_t> packet);

// Subsystem 77, the ring-log commands: the command's fields and statuses by
// name, then the names, text or records it brought, on lines of their own.
std::string describe_ring_log_answer(const diag::ResponsePacket& answer,
                                     std::span<const uint8_t> packet);

}  // namespace tp::sim
