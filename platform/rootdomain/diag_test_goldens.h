// Golden bytes of the diagnostics formats, shared by the decoder's and the
// driver's tests.  Each is worked out by hand from its layout, field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace tp::sim::diag::goldens {

using Bytes = std::vector<uint8_t>;

// Joins byte strings (g++ 12 at -O2 warns falsely on growing a vector by
// insert, hence the one allocation).
inline Bytes join(std::initializer_list<Bytes> parts) {
  size_t total = 0;
  for (const Bytes& part : parts) total += part.size();
  Bytes out(total);
  size_t at = 0;
  for (const Bytes& part : parts) {
    if (!part.empty()) std::memcpy(out.data() + at, part.data(), part.size());
    at += part.size();
  }
  return out;
}

// Packet 0x99, one argument 0x1234: width 2, count 1 (byte 2 = 0x21), time
// stamp 0x0000000100000002, index 0xC01, database id bytes 15 and 14 = 5A A5.
inline const Bytes kShrunkGolden = {0x99, 0x00, 0x21, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x5A, 0xA5, 0x34, 0x12};

// Its slot: 20 payload bytes take (20 + 10) & ~3 = 28 bytes, padding 1.
// Header 0x8901: status 1, padding 1 (bits 8-10), streams 0x11 (bits 11-15).
inline Bytes shrunk_slot_golden() {
  return join({{0x01, 0x89, 0x14, 0x00}, kShrunkGolden, {0xDE, 0xAD, 0xFF, 0x00}});
}

// A chained log record, version 1: the parameter slot (8-byte record,
// c = 12, 16 bytes, header 0x0951 = status 1, chain 1, version 1, padding 1,
// stream bit 11) and its body (16 bytes, 24-byte slot, header 0x8961 =
// status 1, chain 2, version 1, padding 1, streams 0x11; header-length 4).
inline Bytes chain_pair_golden() {
  // Body payload: {0x10, 0, u16 12} then the 12-byte log record {u16 12,
  // u16 code 0x1CCD, u64 time stamp}.
  return join({{0x51, 0x09, 0x08, 0x00, 0x10, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0xDE, 0xAD, 0xFF, 0x00},
               {0x61, 0x89, 0x10, 0x00, 0x10, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0xCD, 0x1C, 0, 0, 0, 0, 0, 0,
                0xAA, 0xBB, 0xDE, 0xAD, 0x04, 0x00}});
}

// A chained log record, version 2: the parameter slot carries the ring
// log's name.  Its record {0x10, 2, 0, 0, name length 8, 0, 8 bytes 0, the
// name "ChainLog" in 24 bytes} is 38 bytes: c = 48, padding 3, header
// 0x0B91 = status 1, chain 1, version 2, padding 3, stream bit 11.  The pair
// takes 16 + 44 + 4 = 64 bytes, c = 72, padding 1: the body's header is
// 0x89A1 = status 1, chain 2, version 2, padding 1, streams 0x11; its payload
// is the version-1 golden's.
inline Bytes chain_ulog_pair_golden() {
  return join({{0x91, 0x0B, 0x26, 0x00, 0x10, 0x02, 0x00, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
               {'C', 'h', 'a', 'i', 'n', 'L', 'o', 'g'},
               Bytes(16, 0),
               {0xDE, 0xAD, 0xFF, 0x00, 0x00, 0x00},
               {0xA1, 0x89, 0x10, 0x00, 0x10, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0xCD, 0x1C, 0, 0, 0, 0, 0, 0,
                0xAA, 0xBB, 0xDE, 0xAD, 0x04, 0x00}});
}

// The ring payload of a health report (log code 0x1CD3, 228-byte record):
// {0x10, 0, u16 228} | {u16 228, u16 0x1CD3, u64 stamp 0x0102030405060708}
// | domain id 2, 1, 0, 1, 0, argument 7, 0, 0 | u32 sequence 3 | 40 zero
// bytes | message counters (allocations 10, drops 1, bytes 200, dropped
// bytes 20) | u64 0 | log counters (5, 0, 1140, 0) | u64 0 | third class
// (0, 0, 0, 0) | 52 zero bytes.
inline Bytes u64_le(uint64_t value) {
  Bytes out(8);
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}
inline Bytes health_report_golden() {
  return join({{0x10, 0x00, 0xE4, 0x00, 0xE4, 0x00, 0xD3, 0x1C},
               {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
               {0x02, 0x01, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},
               Bytes(40, 0),
               u64_le(10), u64_le(1), u64_le(200), u64_le(20), u64_le(0),
               u64_le(5), u64_le(0), u64_le(1140), u64_le(0), u64_le(0),
               Bytes(32, 0),
               Bytes(52, 0)});
}

// A kind-3 record carrying {4B 12 02 01 AA BB}: kind, two zero words, the
// marker 0xDEADD00D, allocated and actual length 6, 8 zero bytes, payload,
// trailer.
inline const Bytes kResponseGolden = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x0D, 0xD0, 0xAD, 0xDE, 0x06, 0x00, 0x00, 0x00,
                               0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x4B, 0x12, 0x02, 0x01, 0xAA, 0xBB, 0xDE, 0xAD};

// Two rows of one table: class 0xFF, subsystem 18, codes 0-7 and 8-8, root
// field 0xFF, process id 0x1234.
inline const Bytes kAnnouncementGolden = {
    0x02, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x12, 0x00, 0x08, 0x00, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace tp::sim::diag::goldens
