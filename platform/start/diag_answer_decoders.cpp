// The subsystems whose answers have a decoder of their own.
#include "platform/rootdomain/diag_decode_ulog.h"
#include "platform/start/diag_answer.h"

namespace tp::sim {
namespace {

constexpr DiagAnswerDecoderRow kDecoders[] = {
    // The code's high byte is the image id.
    {37, 0x0000, 0xFFFF, describe_crash_injection_answer},
    // The command base is configurable: every code of the subsystem.
    {diag::kUlogSubsystem, 0x0000, 0xFFFF, describe_ring_log_answer},
};

}  // namespace

std::span<const DiagAnswerDecoderRow> diag_answer_decoders() { return kDecoders; }

}  // namespace tp::sim
