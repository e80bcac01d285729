// Two small clients of root-domain drivers that describe the protection
// domain to the root: the dump region handed to "dump/" (pd_dump_*) and the
// process texts exchanged through "/dev/procinfo" (procinfo_*).
//
// Process texts by kind: kind 2 is the domain's service-registry name
// ("zel/modem/tidepool"), which `tidepool_main` sets before anything else
// starts; what kinds 0 and 1 hold is the root's.
//
// Context: any thread.  procinfo_dak_access blocks only as long as the driver
// takes to answer.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------- process information

// The device and its one method.
// twin: platform/rootdomain/procinfo.h; health/procinfo/procinfo_test.cpp.
inline constexpr char PROCINFO_DEVICE_PATH[] = "/dev/procinfo";
inline constexpr uint32_t PROCINFO_METHOD_ACCESS = 256;

// Operations of procinfo_dak_access.
inline constexpr uint32_t PROCINFO_OP_GET = 0;
inline constexpr uint32_t PROCINFO_OP_SET = 1;
inline constexpr uint32_t PROCINFO_OP_REFRESH = 2;
// Kinds of text; kind 2 names the domain in the service registry.
inline constexpr uint32_t PROCINFO_KIND_DOMAIN_NAME = 2;
inline constexpr uint32_t PROCINFO_KIND_MAX = 2;
// Room for one text, terminator included.
inline constexpr uint32_t PROCINFO_TEXT_SIZE = 64;
// procinfo_dak_access's answer to arguments it refuses.
inline constexpr int8_t PROCINFO_BAD_ARGUMENT = -2;

// Opens "/dev/procinfo"; only the first call does anything (`main` calls it
// first, init group 1 again).  A refused open ends the domain: "User
// procinfo_dak_client_init failed".
void procinfo_dak_client_init();

// One exchange with the root: get (the root's text of `kind` into buffer,
// at most `length` bytes), set (the text in buffer, `length` bytes without
// terminator) or refresh (the root re-reads its text of `kind`).  A set or
// refresh of kind 0 or 2 also updates the local copy of that kind (a set
// keeps at most 63 bytes of the buffer; a refresh fetches the root's text).
// Call procinfo_dak_client_init first.
// Returns the driver's result as a signed byte (0, or a negative code), or
// PROCINFO_BAD_ARGUMENT without calling the driver for an operation or kind
// above 2 or a null buffer.
int8_t procinfo_dak_access(uint32_t operation, uint32_t kind, char* buffer, uint32_t length);

// The local copy of kind 0 or 2 (terminated; empty until a set or refresh),
// or null for any other kind.  Kept for inspection in a memory dump.
const char* procinfo_dak_text_copy(uint32_t kind);

// ---------------------------------------------------------------- dump region

// The device and the size of the region handed to it.
// twin: platform/rootdomain/pd_dump.h; health/procinfo/pd_dump_test.cpp.
inline constexpr char PD_DUMP_DEVICE_PATH[] = "dump/";
inline constexpr uint32_t PD_DUMP_REGION_SIZE = 0x100000;
inline constexpr uint32_t PD_DUMP_OPEN_KIND = 2;
// The first region attribute the root expects of the dump region.
inline constexpr uint32_t PD_DUMP_REGION_TYPE = VELO_REGION_VIRTUAL;

// What the dump client keeps; 0 address and size after a failed region.
struct pd_dump_state_type {
  velo_mem_region region;
  uintptr_t address;
  uint32_t size;  // the driver is handed this word's address
  int handle;     // the open's result, -1 before it
};
extern pd_dump_state_type pd_dump_state;

// Init group 1: under the dump lock, runs pd_dump_init and keeps its result.
void pd_dump_user_init();
// The result pd_dump_user_init kept.
int pd_dump_user_result();

// Sets aside the region (a failure is printed and the open still made, with
// address 0) and hands it to "dump/".  Prints three lines on the kernel's
// debug output.  Returns the open's result, also kept in pd_dump_state.handle;
// it is only printed, never tested.
int pd_dump_init();
// Opens "dump/" with the region's address, its size and the address of the
// size word.  Returns the open's result.
int pd_dump_open(uintptr_t address, uint32_t size, uint32_t* size_word);
