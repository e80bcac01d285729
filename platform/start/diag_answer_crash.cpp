// Answers of subsystem 37: crash injection.
#include <cstdio>
#include <string>

#include "platform/rootdomain/diag_decode_bytes.h"
#include "platform/start/diag_answer.h"

namespace tp::sim {
namespace {

// twin: health/crash/err_inject_crash.h (the command's low code byte, the
// kind's place in the request, the error answer).
constexpr uint8_t kCommandIndex = 3;
constexpr size_t kKindAt = 4;
constexpr uint8_t kErrorCannotServe = 0x13;

}  // namespace

std::string describe_crash_injection_answer(const diag::ResponsePacket& answer,
                                            std::span<const uint8_t> /*packet*/) {
  const bool refused = answer.form == diag::ResponseForm::kError;
  if (refused && answer.body.size() < 4) return "an error answer without the request's header";
  // An error response echoes the request, whose header carries the code.
  const uint16_t code = refused ? diag::bytes::le16(answer.body, 2)
                                : answer.subsystem_command;
  if ((code & 0xFF) != kCommandIndex) return "not the crash-injection command";
  char line[160];
  if (!refused) {
    snprintf(line, sizeof line,
             "crash injection of image 0x%02x accepted (or a crash was already pending)",
             code >> 8);
  } else if (answer.command_code == kErrorCannotServe) {
    snprintf(line, sizeof line,
             "crash injection of image 0x%02x refused: kind %u is not 0, 2, 3 or 4, or the "
             "crash timer could not be armed",
             code >> 8, answer.body.size() > kKindAt ? answer.body[kKindAt] : 0u);
  } else {
    snprintf(line, sizeof line, "crash injection of image 0x%02x refused (error 0x%02x)",
             code >> 8, answer.command_code);
  }
  return line;
}

}  // namespace tp::sim
