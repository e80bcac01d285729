// Ring-log diagnostics commands: a host reads and controls the domain's ring
// logs through diagnostics subsystem 77.  It lists the logs, opens one by
// name (getting a small log number that it keeps for the life of the
// program), reads it as raw records, as text or as text in diagnostics log
// packets, and enables, disables, resizes and rewinds it.
//
// Request: {0x4B, 77, u16 code} then the payload; the command is the low 8
// bits of the code (so the configured base must have a low byte of 0).
// Payload words: w1 at offset 4, w2 at offset 8; b8 the byte at offset 8.
// Every answer is {0x4B, 77, code} then little-endian fields:
//   0  version                       u32 1 | u32 0
//   1  open the NUL-terminated name  u32 log number (0 failed) | u32 status
//                                    (0 opened, 13 no such log, 14 no memory)
//   2  enable (w1 log)               u32 result      7  disable        9 ring interface again
//   3  resize (w1 log, w2 size)      u32 result      10, 11 (w1, b8) refused settings
//   4  list (w1 start)               u32 result | u32 total | u32 start | u32 count | names
//   5  read (w1 log, w2 mode)        u32 status | u32 length | data (below)
//   6  header text (w1 log, w2 offset) u32 result | u32 length | text
//   12, 13  plug-ins (none exist)    u32 result (5)
//   14 transport mode (w1 log, b8)   u32 result
// Commands 8, 15 and above: error response 20; a request shorter than its
// command's fields: error response 21; a read of a log number never opened:
// error response 19.
//
// Read modes (status values): 0 text (0, 2 after lost records); 1 raw
// records behind the reader's status word (1, 3); 4 text in one log packet
// 0x10 of code 0x192D behind a preamble naming the log (4, 6); 5 mode 4
// framed as 0x7E 0x01 u16 length ... 0x7E (4, 6).  Every mode advances the
// log's one read index.
//
// Context: the diagnostics receive thread only (the open-log table and the
// mode-4 work area are its own); ULogDiag_Init from init group 3.
#pragma once

#include <cstdint>

#include "core/core.h"

inline constexpr uint8_t ULOGDIAG_SUBSYS_ID = 77;
inline constexpr uint16_t ULOGDIAG_PACKET_LOG_CODE = 0x192D;
inline constexpr uint32_t ULOGDIAG_AREA_BYTES = 1024;

// Read statuses.
inline constexpr uint32_t ULOGDIAG_STATUS_TEXT = 0;
inline constexpr uint32_t ULOGDIAG_STATUS_RAW = 1;
inline constexpr uint32_t ULOGDIAG_STATUS_TEXT_LOST = 2;
inline constexpr uint32_t ULOGDIAG_STATUS_RAW_LOST = 3;
inline constexpr uint32_t ULOGDIAG_STATUS_PACKETS = 4;
inline constexpr uint32_t ULOGDIAG_STATUS_PACKETS_LOST = 6;
// Results of the read helpers besides 0.
inline constexpr int32_t ULOGDIAG_ERR_REWOUND = 14;  // the log's read flag 0 was set

// Registers the subsystem-77 table (codes base to base | 0xF) once the
// diagnostics client's command tables are built; before that, writes
// "ULogDiag_Init: diag subsys table not yet initialized" to "DiagLSM_Errors".
void ULogDiag_Init();
// Init group 3's entry into ULogDiag_Init.
void ULogDiag_InitStub();

// The subsystem-77 handler: answers through diagpkt_commit itself and
// returns null.  A null request does nothing.
void* ULogDiag_Handler(void* request, uint16_t length);

// Reads `log` in `mode` into `area` of `size` bytes: *length the bytes
// written, *status as above.  0; 2 for a null status, log or length, or an
// unknown mode; 14 when the log's read flag 0 was set (nothing read).
int32_t ULogDiag_ReadByMode(ULogHandle* log, uint32_t mode, uint32_t* status, uint32_t size,
                            uint8_t* area, uint32_t* length);
// Mode 0: whole lines of text, while more than 254 bytes of room remain.
int32_t ULogDiag_ReadText(ULogHandle* log, uint32_t* status, uint32_t size, char* area,
                          uint32_t* length);
// Mode 4: the preamble, a packet header and the text of the records; the
// first record of a format above 15 (records of other writers) is consumed
// with no output and ends the read, a later one ends the read.
int32_t ULogDiag_ReadLogPackets(ULogHandle* log, uint32_t* status, uint32_t size, uint8_t* area,
                                uint32_t* length);
// The preamble of mode 4 at `area`: u8 0x98, u8 2, u8 0, u8 0, u8 name length,
// u8 1 when the log's time-stamp source is 0, u64 time base 1's offset then
// (bit 63: the base reports a nonzero kind) else 0, the name and its NUL;
// *length = 14 + name length.  0; -1 for a missing log, owner or length, a
// size of 37 or less, a log not enabled, or an unlisted log (*length 0).
int32_t ULogDiag_WritePreamble(ULogHandle* log, uint8_t* area, uint32_t size, uint32_t* length);
