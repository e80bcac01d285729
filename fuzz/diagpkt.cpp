// libFuzzer target of the diagnostics command dispatch: each input is one
// command packet as the receive thread reads it from "/dev/diag" (at most
// 4096 bytes), handed to diagpkt_process_request in a buffer of exactly its
// length, so that any read past the packet is seen.
//
// The client is connected to the simulated root domain, which decodes every
// record the domain sends; tables of every command class are registered,
// with handlers that size their answers from the request as real handlers
// do (copies, error responses, shortened and version-2 responses).  A record
// the root domain cannot decode ends the run as a finding.
//
// Built alone with clang by fuzz/diagpkt_run.sh, with the client of
// fuzz/diag_fuzz_client.h and the aborting fatal path of
// fuzz/fatal_abort.cpp: a fatal error on any input is a finding.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/pkt/diagpkt.h"
#include "fuzz/diag_fuzz_client.h"

// ---------------------------------------------------------------- handlers

namespace {

constexpr uint8_t kSubsys = 250;
constexpr uint32_t kMaxPacket = 4096;

const uint8_t* bytes(const void* req) {
  return static_cast<const uint8_t*>(req);
}

// Echoes the whole request behind the response header.
void* echo(void* req, uint16_t length) {
  const uint16_t code = diagpkt_subsys_get_cmd_code(req);
  const uint32_t answer = std::min<uint32_t>(length, DIAGPKT_MAX_RSP_LEN);
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(kSubsys, code, answer));
  if (rsp != nullptr && answer > 4) std::memcpy(rsp + 4, bytes(req) + 4, answer - 4);
  return rsp;
}

// A response of the length byte 4 asks for, then shortened to byte 5.
void* sized(void* req, uint16_t length) {
  if (length < 6) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, req, length);
  const uint32_t asked = bytes(req)[4] * 16u + 4;
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(kSubsys, 0x20, asked));
  diagpkt_shorten(rsp, bytes(req)[5]);
  return rsp;
}

void* refuse(void* req, uint16_t length) {
  return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, req, length);
}

void* silent(void*, uint16_t) {
  return nullptr;
}

// A version-2 response; the delay-capable table asks the root domain for an id.
void* version2(void* req, uint16_t length) {
  const uint32_t answer = std::max<uint32_t>(12, std::min<uint32_t>(length, DIAGPKT_MAX_RSP_LEN));
  return diagpkt_subsys_alloc_v2(kSubsys, diagpkt_subsys_get_cmd_code(req), answer);
}

// Plain commands: up to 64 bytes of the request, after two bytes the
// handler leaves zero.
void* plain(void* req, uint16_t length) {
  return diagpkt_subsys_alloc_copy(req, std::min<uint32_t>(length, 64), bytes(req)[0]);
}

constexpr diagpkt_table_entry kSubsysTable[] = {{0x10, 0x1F, echo},
                                                {0x20, 0x2F, sized},
                                                {0x30, 0x30, refuse},
                                                {0x31, 0x3F, silent},
                                                {0x40, 0x4F, nullptr}};
constexpr diagpkt_table_entry kOverlappingTable[] = {{0x18, 0x40, refuse}};
constexpr diagpkt_table_entry kV2Table[] = {{0x10, 0x1F, version2}, {0x20, 0xFFFF, silent}};
constexpr diagpkt_table_entry kPlainTable[] = {{0x00, 0x4A, plain}, {0x4C, 0x7F, plain}};

void register_table(uint16_t delay, uint16_t cmd_class, uint16_t subsys,
                    const diagpkt_table_entry* table, size_t rows) {
  diagpkt_dispatch_table_reg_dereg(delay, cmd_class, subsys, 0xFF, table,
                                   static_cast<uint16_t>(rows), DIAGPKT_DISPATCH_REG);
}

// The client with every table registered, once.
tp::sim::DiagDriver& client() {
  static tp::sim::DiagDriver& driver = []() -> tp::sim::DiagDriver& {
    tp::sim::DiagDriver& d = tp::fuzz::diag_client();
    register_table(0, DIAGPKT_CLASS_SUBSYS, kSubsys, kSubsysTable, std::size(kSubsysTable));
    register_table(0, DIAGPKT_CLASS_SUBSYS, kSubsys, kOverlappingTable,
                   std::size(kOverlappingTable));
    register_table(1, DIAGPKT_CLASS_V2, kSubsys, kV2Table, std::size(kV2Table));
    register_table(0, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN, kPlainTable,
                   std::size(kPlainTable));
    return d;
  }();
  return driver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tp::fuzz::finding;
  if (size > kMaxPacket) return -1;  // the receive thread never dispatches these
  tp::sim::DiagDriver& driver = client();
  std::vector<uint8_t> packet(data, data + size);
  packet.shrink_to_fit();
  diagpkt_process_request(packet.data(), static_cast<uint16_t>(size));
  for (const std::vector<uint8_t>& record : driver.take_sends()) {
    const auto decoded = tp::sim::diag::decode_send_record(record);
    if (!decoded.ok()) finding("the root domain cannot decode a record: " + decoded.error);
    if (decoded.value.kind != 3)
      finding("a command was answered with another record than a response");
  }
  if (!driver.errors().empty()) finding("malformed traffic: " + driver.errors().front());
  if (diagpkt_failed_send_count() != 0) finding("a response was taken short");
  return 0;
}
