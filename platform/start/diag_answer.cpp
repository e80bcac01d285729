/*
 * Turns a send record into printable text for the host. describe_diag_answer() starts from the
 * generic line and adds to it only when the record decodes as a response, answer_key() can tell
 * which subsystem command it answers, and the table has a row for that pair. A step that fails
 * leaves the generic line as it is.
 */
#include "platform/start/diag_answer.h"

#include <algorithm>

#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim {
namespace {

constexpr uint8_t kSubsysCommand = 0x4B;
constexpr uint8_t kSubsysCommandV2 = 0x80;

// The subsystem and code an answer belongs to: its own header, or for an
// error response the header of the request it echoes.
bool answer_key(const diag::ResponsePacket& answer, uint8_t* subsystem_id, uint16_t* code) {
  switch (answer.form) {
    case diag::ResponseForm::kSubsystem:
    case diag::ResponseForm::kSubsystemV2:
      *subsystem_id = answer.subsystem_id;
      *code = answer.subsystem_command;
      return true;
    case diag::ResponseForm::kError:
      // An error answer echoes the request, and all four bytes of its header must be there: body
      // 4B 25 03 12 gives subsystem 37 and, low byte first, code 0x1203.
      if (answer.body.size() < 4 ||
          (answer.body[0] != kSubsysCommand && answer.body[0] != kSubsysCommandV2)) {
        return false;
      }
      *subsystem_id = answer.body[1];
      *code = diag::bytes::le16(answer.body, 2);
      return true;
    case diag::ResponseForm::kPlain:
      break;
  }
  return false;
}

}  // namespace

const DiagAnswerDecoderRow* find_diag_answer_decoder(uint8_t subsystem_id, uint16_t code) {
  const auto rows = diag_answer_decoders();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const DiagAnswerDecoderRow& r) {
    // Both bounds are inclusive, and where ranges overlap the earlier row in the table wins.
    return r.subsystem_id == subsystem_id && r.first_code <= code && code <= r.last_code;
  });
  return row != rows.end() ? &*row : nullptr;
}

std::string describe_diag_answer(std::span<const uint8_t> record) {
  std::string line = diag::describe_send_record(record);
  const auto decoded = diag::decode_send_record(record);
  if (!decoded.ok() || (decoded.value.kind != diag::kRecordResponse &&
                        decoded.value.kind != diag::kRecordDelayedResponse)) {
    return line;
  }
  const auto answer = diag::decode_response_packet(decoded.value.payload);
  uint8_t subsystem_id = 0;
  uint16_t code = 0;
  if (!answer.ok() || !answer_key(answer.value, &subsystem_id, &code)) return line;
  if (const DiagAnswerDecoderRow* row = find_diag_answer_decoder(subsystem_id, code)) {
    line += ": " + row->decode(answer.value, decoded.value.payload);
  }
  return line;
}

}  // namespace tp::sim
