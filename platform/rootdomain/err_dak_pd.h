// The root domain's error driver, "/dev/err_dak_pd", as the stand-in plays it.
//
// The domain opens it with the addresses of its crash record (header part,
// error part), a buffer and the buffer's size; method 261 writes one
// configuration byte through the address it is given.  When the domain ends
// with something in the record (by its own end, never by a stop from the
// host, which may cut the fatal path off halfway), the driver prints the
// record as one line to stderr:
//
//   err_dak_pd: crash desc=0x5612ab30 file="memheap" line=412
//     text="In task 0x%x, ..." p1=0x00000003 p2=0x... p3=0x... err_flags=0x0000000b
//     hdr_flags=0x00000000 aux="" msg="In task 0x3, ..."
//
// (one line; texts are quoted with \", \\, \n, \t and \xNN escapes; `msg` is
// the descriptor's text expanded over the three parameters).  When the
// environment names a file in TP_CRASH_RECORD_FILE it also writes the record's
// 0xF20 raw bytes there.  Neither allocates: the heap may be why the domain
// ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tp::sim {

inline constexpr char kErrDakPdPath[] = "/dev/err_dak_pd";
inline constexpr char kCrashRecordFileEnv[] = "TP_CRASH_RECORD_FILE";

// The record as the root domain lays it out: header part, then error part.
inline constexpr size_t kCrashHeaderBytes = 0xD00;
inline constexpr size_t kCrashErrBytes = 0x220;
inline constexpr size_t kCrashRecordBytes = kCrashHeaderBytes + kCrashErrBytes;

// What the domain handed over at its last open.
struct ErrDakPdOpen {
  uintptr_t header;
  uintptr_t err;
  uintptr_t buffer;
  uintptr_t buffer_size;
};

// Registers the driver under its path (once; later calls do nothing).
void err_dak_pd_install();
// The byte method 261 writes; a negative value makes it write nothing.
void err_dak_pd_set_config_byte(int value);
// False before the first open.
bool err_dak_pd_last_open(ErrDakPdOpen* out);

// The fields of a crash record, read by offset from its raw bytes.
struct CrashRecordFields {
  uint32_t params[3];
  uint32_t descriptor;  // low 32 bits of the descriptor's address
  uint32_t context[33];
  uint32_t err_flags;
  char aux_msg[256];      // terminated
  uint32_t hdr_fixed[6];  // the six fixed header values, in offset order
  uint64_t reentry_ticks;
  char reentry_text[57];  // terminated
  uint32_t hdr_flags;
  uint8_t config_byte;
  char identity[4][128];  // terminated
};
// Reads a record from its header part and error part.
void decode_crash_record(const uint8_t* header, const uint8_t* err, CrashRecordFields* out);

}  // namespace tp::sim
