// Decoders of the ring's text and record packets: extended messages (0x79),
// log records (0x10) and the health report's body.
#include <cstring>

#include "platform/rootdomain/diag_decode.h"
#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim::diag {

namespace {

using bytes::format;

constexpr uint8_t kCodeExtendedMessage = 0x79;
// Code, time-stamp type, argument count and drops (4 bytes), u64 time stamp, u16 line, u16 ssid
// and u32 mask: 4 + 8 + 2 + 2 + 4 = 20.
constexpr size_t kExtendedHeaderBytes = 20;
constexpr uint32_t kExtendedMaxArgs = 9;

constexpr uint8_t kCodeLogRecord = 0x10;
constexpr size_t kLogPrefixBytes = 4;
// Record length, log code and u64 time stamp: 2 + 2 + 8. The 4-byte prefix in front repeats the
// length.
constexpr size_t kLogHeaderBytes = 12;

// The 12 leading bytes plus a statistics block of 204, which is where the last zero run ends.
constexpr size_t kHealthBodyBytes = 216;
constexpr size_t kHealthStatsAt = 12;
// Offsets of the twelve counters in the statistics block, and of its zeros.
constexpr size_t kHealthCounterAt[] = {40, 48, 56, 64, 80, 88, 96, 104, 120, 128, 136, 144};
// Half-open range [from, to), with offsets counted from the start of the statistics block.
struct ZeroRun {
  size_t from, to;
};
// These runs and the 8-byte counters together cover bytes 0 to 203 without a gap: counters fill
// 40-71, 80-111 and 120-151. Moving a counter means adjusting the runs as well.
constexpr ZeroRun kHealthStatsZeros[] = {{0, 40}, {72, 80}, {112, 120}, {152, 204}};

// Reads a terminated text starting at |at|; false when no terminator is
// left in the payload.
bool read_text(std::span<const uint8_t> b, size_t& at, std::string& out) {
  // The bound is tested first because `at` equals the size once an earlier text has used up the
  // payload.
  const void* end = at < b.size() ? std::memchr(b.data() + at, 0, b.size() - at) : nullptr;
  if (end == nullptr) return false;
  const size_t length = static_cast<const uint8_t*>(end) - (b.data() + at);
  out.assign(reinterpret_cast<const char*>(b.data() + at), length);
  // Steps over the NUL so that the next call starts at the following text. On failure `at` and
  // `out` stay as they were.
  at += length + 1;
  return true;
}

}  // namespace

// Loads the header fields before judging them, which the size check permits. An error can
// therefore leave `value` partly filled, and callers have to test ok() first.
Decoded<ExtendedMessage> decode_extended_message(std::span<const uint8_t> payload) {
  Decoded<ExtendedMessage> out;
  if (payload.size() < kExtendedHeaderBytes) {
    out.error = format("extended message of %zu bytes is shorter than its header", payload.size());
    return out;
  }
  ExtendedMessage& m = out.value;
  m.timestamp_type = payload[1];
  const uint32_t count = payload[2];
  m.drops = payload[3];
  m.timestamp = bytes::le64(payload, 4);
  m.line = bytes::le16(payload, 12);
  m.ssid = bytes::le16(payload, 14);
  m.ss_mask = bytes::le32(payload, 16);
  // Position of the text behind the arguments, e.g. 28 for two of them. The count comes from one
  // byte, so the sum cannot overflow.
  size_t at = kExtendedHeaderBytes + 4 * count;
  if (payload[0] != kCodeExtendedMessage) {
    out.error = format("command code 0x%02x is not an extended message", payload[0]);
  } else if (m.timestamp_type != 0) {
    out.error = format("time-stamp type %u", m.timestamp_type);
  } else if (count > kExtendedMaxArgs || at > payload.size()) {
    out.error = format("%u arguments in %zu bytes", count, payload.size());
  }
  if (!out.ok()) return out;
  for (uint32_t i = 0; i < count; ++i) m.args.push_back(bytes::le32(payload, kExtendedHeaderBytes + 4 * i));
  // The chain relies on read_text advancing `at`: without arguments, "hi" and "f.c" move it from
  // 20 to 23 to 27, and the payload must then be exactly 27 bytes long.
  if (!read_text(payload, at, m.text)) {
    out.error = "the text has no terminator";
  } else if (!read_text(payload, at, m.file)) {
    out.error = "the file name has no terminator";
  } else if (at != payload.size()) {
    out.error = format("%zu bytes behind the file name", payload.size() - at);
  }
  return out;
}

Decoded<LogRecord> decode_log_record(std::span<const uint8_t> payload) {
  Decoded<LogRecord> out;
  if (payload.size() < kLogPrefixBytes + kLogHeaderBytes) {
    out.error = format("log record of %zu bytes is shorter than its headers", payload.size());
    return out;
  }
  // Both lengths count from behind the prefix: a 4-byte body makes 20 payload bytes and two
  // lengths of 16. They must match one another and the real size.
  const uint16_t prefix_length = bytes::le16(payload, 2);
  const uint16_t record_length = bytes::le16(payload, 4);
  if (payload[0] != kCodeLogRecord || payload[1] != 0) {
    out.error = format("prefix %02x %02x is not a log record's", payload[0], payload[1]);
  } else if (prefix_length != record_length) {
    out.error = format("prefix length %u, record length %u", prefix_length, record_length);
  } else if (record_length != payload.size() - kLogPrefixBytes) {
    out.error = format("record length %u in %zu payload bytes", record_length, payload.size());
  }
  if (!out.ok()) return out;
  out.value.code = bytes::le16(payload, 6);
  out.value.timestamp = bytes::le64(payload, 8);
  out.value.body.assign(payload.begin() + kLogPrefixBytes + kLogHeaderBytes, payload.end());
  return out;
}

Decoded<HealthReport> decode_health_report(std::span<const uint8_t> body) {
  Decoded<HealthReport> out;
  // The exact size is what lets the fixed offsets below be loaded without further checks.
  if (body.size() != kHealthBodyBytes) {
    out.error = format("health report body of %zu bytes, not %zu", body.size(), kHealthBodyBytes);
    return out;
  }
  // Byte 5 is left out because it carries the argument; the message shows it as a dot.
  if (body[1] != 1 || body[2] != 0 || body[3] != 1 || body[4] != 0 || !bytes::all_zero(body, 6, 8)) {
    out.error = "fixed bytes 1-7 are not 1 0 1 0 . 0 0";
    return out;
  }
  const auto stats = body.subspan(kHealthStatsAt);
  for (const ZeroRun& run : kHealthStatsZeros) {
    if (!bytes::all_zero(stats, run.from, run.to)) {
      // Reports an inclusive range within the statistics block, so the run {72, 80} reads as
      // 72-79, which are bytes 84-91 of the body.
      out.error = format("statistics bytes %zu-%zu are not zero", run.from, run.to - 1);
      return out;
    }
  }
  out.value.domain_id = body[0];
  out.value.argument = body[5];
  out.value.sequence = bytes::le32(body, 8);
  // The counters array sets the bound, so it must not have more entries than kHealthCounterAt.
  for (size_t i = 0; i < out.value.counters.size(); ++i) {
    out.value.counters[i] = bytes::le64(stats, kHealthCounterAt[i]);
  }
  return out;
}

// Problems come back as text in the same line, so a caller needs no error path. `streams` appears
// just in the line for ordinary records, not in the health report's.
std::string describe_log_record(std::span<const uint8_t> payload, uint32_t streams) {
  const auto record = decode_log_record(payload);
  if (!record.ok()) return "malformed " + record.error;
  const auto ts = static_cast<unsigned long long>(record.value.timestamp);
  if (record.value.code == kHealthReportCode) {
    const auto report = decode_health_report(record.value.body);
    if (!report.ok()) return "malformed health report: " + report.error;
    // Entries 0, 1, 4 and 5 are the counters at statistics offsets 40, 48, 80 and 88; the other
    // eight are decoded but not printed.
    const auto& c = report.value.counters;
    return format("health report pd=%u seq=%u arg=%u ts=%llu msg alloc/drop=%llu/%llu "
                  "log alloc/drop=%llu/%llu",
                  report.value.domain_id, report.value.sequence, report.value.argument, ts,
                  static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                  static_cast<unsigned long long>(c[4]), static_cast<unsigned long long>(c[5]));
  }
  return format("log 0x%04x streams=0x%x ts=%llu %zu bytes: %s", record.value.code, streams, ts,
                record.value.body.size(), bytes::hex(record.value.body, 24).c_str());
}

}  // namespace tp::sim::diag
