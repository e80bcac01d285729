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
// Built alone with clang by fuzz/diagpkt_run.sh, with the aborting fatal
// path of fuzz/fatal_abort.cpp: a fatal error on any input is a finding.
// Not part of this build: the client's ring logs (nothing is created, every
// line is dropped) and the shrunk messages (dropped).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/pkt/diagpkt.h"
#include "platform/rootdomain/diag_driver.h"

// ---------------------------------------------------------------- outside this build

int32_t ULogCore_Create(ULogHandle** out, const char*, uint32_t, uint32_t, ULogLockType, uint32_t) {
  *out = nullptr;
  return ULOG_ERR_BADARG;
}

int32_t ULog_RealTimePrintfV(ULogHandle*, uint32_t, const char*, const uint32_t*) {
  return ULOG_ERROR;
}

void msg_v4_send_1(uint32_t, uint32_t) {}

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

// The client as start-up leaves it, connected to the simulated root domain.
struct Client {
  tp::sim::DiagDriver driver;

  Client() {
    tp::sim::register_driver(tp::sim::kDiagDevicePath, &driver);
    diag_dak_handle = velo_dak_open(tp::sim::kDiagDevicePath);
    diag_lsm_pid = 0x4D2;
    if (diag_dak_handle < 0 || diagpkt_rsp_pool_init() != 1) std::abort();
    register_table(0, DIAGPKT_CLASS_SUBSYS, kSubsys, kSubsysTable, std::size(kSubsysTable));
    register_table(0, DIAGPKT_CLASS_SUBSYS, kSubsys, kOverlappingTable,
                   std::size(kOverlappingTable));
    register_table(1, DIAGPKT_CLASS_V2, kSubsys, kV2Table, std::size(kV2Table));
    register_table(0, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN, kPlainTable,
                   std::size(kPlainTable));
  }
};

// Made once and never destroyed: the driver stays registered for the run.
Client& client() {
  static Client* c = new Client();
  return *c;
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxPacket) return -1;  // the receive thread never dispatches these
  Client& c = client();
  std::vector<uint8_t> packet(data, data + size);
  packet.shrink_to_fit();
  diagpkt_process_request(packet.data(), static_cast<uint16_t>(size));
  for (const std::vector<uint8_t>& record : c.driver.take_sends()) {
    const auto decoded = tp::sim::diag::decode_send_record(record);
    if (!decoded.ok()) finding("the root domain cannot decode a record: " + decoded.error);
    if (decoded.value.kind != 3)
      finding("a command was answered with another record than a response");
  }
  if (!c.driver.errors().empty()) finding("malformed traffic: " + c.driver.errors().front());
  if (diagpkt_failed_send_count() != 0) finding("a response was taken short");
  return 0;
}
