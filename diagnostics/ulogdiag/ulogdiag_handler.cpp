// Ring-log diagnostics commands: the subsystem-77 handler and the open-log
// table.
#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "devaccess/devaccess.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/pkt/diagpkt.h"
#include "diagnostics/ulogdiag/ulogdiag.h"

namespace {

// Requests and answers share this 4-byte header. A request's fields start right behind it: word w1
// at offset 4, word w2 at offset 8.
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kListNameArea = 1024;
constexpr uint32_t kListFixedBytes = 20;
// A listed name takes a fixed 24 bytes, so the 1024-byte name area has room for 42 of them (1008
// bytes).
constexpr uint32_t kListNameBytes = 24;
// The header plus two words. It is the offset of the data both in the read and header-text answers
// and in a plug-in data request.
constexpr uint32_t kReadFixedBytes = 12;
constexpr uint32_t kMaxPluginData = 2048;

constexpr uint32_t kStatusNoLog = 13;
constexpr uint32_t kStatusNoMemory = 14;
constexpr uint32_t kResultNoPlugin = 5;
constexpr uint32_t kResultPluginDataTooLong = 15;

// ---------------------------------------------------------------- open-log table

struct ULogDiagOpenLog {
  // A linked entry ties a log to the number the host uses for it. Numbers start at 1, so 0 is free
  // to mean "no log".
  ULogDiagOpenLog* next;
  ULogHandle* log;
  uint32_t number;
};
// Only grows; the receive thread's own.
ULogDiagOpenLog* open_logs = nullptr;

// Null for 0 and for a number not handed out by an open. Apart from read_log, the commands pass
// that null on to the call they make and answer with its result.
ULogHandle* log_by_number(uint32_t number) {
  for (const ULogDiagOpenLog* e = open_logs; e != nullptr; e = e->next) {
    if (e->number == number) return number == 0 ? nullptr : e->log;
  }
  return nullptr;
}

// The log's number, a new entry appended when it has none; 0 when no entry
// can be had.
uint32_t number_of(ULogHandle* log) {
  // The walk looks for the log and also remembers the tail, so a miss can append without a second
  // pass. The first log opened gets 1, the next 2, and opening the first again finds its entry and
  // answers 1.
  ULogDiagOpenLog* last = nullptr;
  for (ULogDiagOpenLog* e = open_logs; e != nullptr; e = e->next) {
    if (e->log == log) return e->number;
    last = e;
  }
  void* memory = nullptr;
  // The entry is not freed afterwards, so a number keeps naming the same log for as long as the
  // table exists.
  if (DALSYS_Malloc(sizeof(ULogDiagOpenLog), &memory) != DAL_SUCCESS || memory == nullptr) return 0;
  auto* entry = static_cast<ULogDiagOpenLog*>(memory);
  *entry = {nullptr, log, last == nullptr ? 1 : last->number + 1};
  (last == nullptr ? open_logs : last->next) = entry;
  return entry->number;
}

// ---------------------------------------------------------------- plug-ins

// Command extensions a log's owner could add; none is added in this domain.
struct ULogDiagPlugin {
  ULogDiagPlugin* next;
  uint32_t id;
  int32_t (*command)(uint32_t argument);
  int32_t (*data)(const uint8_t* data, uint32_t length);
};
// The list is empty, so plugin_by_id answers null for any id and commands 12 and 13 do not get as
// far as a plug-in call.
const ULogDiagPlugin* const plugins = nullptr;

const ULogDiagPlugin* plugin_by_id(uint32_t id) {
  for (const ULogDiagPlugin* p = plugins; p != nullptr; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

// ---------------------------------------------------------------- requests and answers

struct Request {
  // A view of the caller's packet that owns nothing. The accessors check no lengths:
  // ULogDiag_Handler compares the length with kNeeded before a command may use them. b8 is the
  // lowest byte of the word w2 reads.
  const uint8_t* bytes;
  uint16_t length;
  uint16_t code;
  uint32_t w1() const { return tp::load_le32(bytes + 4); }
  uint32_t w2() const { return tp::load_le32(bytes + 8); }
  uint8_t b8() const { return bytes[8]; }
};

void send_error(uint8_t code, const Request& r) {
  diagpkt_commit(diagpkt_err_rsp(code, r.bytes, r.length));
}

// An answer of `length` bytes; null (nothing sent) when none can be had.
uint8_t* answer(const Request& r, uint32_t length) {
  return static_cast<uint8_t*>(diagpkt_subsys_alloc(ULOGDIAG_SUBSYS_ID, r.code, length));
}

// The one-word answers: {header, u32 result}.
void send_result(const Request& r, int32_t result) {
  if (uint8_t* rsp = answer(r, kHeaderBytes + 4)) {
    tp::store_le32(rsp + 4, static_cast<uint32_t>(result));
    diagpkt_commit(rsp);
  }
}

// The answer is allocated first, so when none can be had the open-log table and the log's reader
// stay as they were.
void open_by_name(const Request& r) {
  uint8_t* rsp = answer(r, kHeaderBytes + 8);
  if (rsp == nullptr) return;
  // The buffer starts zeroed and the copy stops one byte short of its end, so the name is
  // terminated even when the request carries no zero byte. A request of just the header copies
  // nothing and looks up an empty name.
  char name[ULOG_MAX_NAME_LEN + 2] = {};
  std::memcpy(name, r.bytes + kHeaderBytes,
              std::min<size_t>(r.length - kHeaderBytes, sizeof name - 1));
  uint32_t number = 0;
  // Holds unless the lookup finds a log. Number 0 goes out with status 13 for an unknown name and
  // with 14 when no table entry could be had.
  uint32_t status = kStatusNoLog;
  if (ULogHandle* log = ULogCore_FindByName(name)) {
    number = number_of(log);
    status = number == 0 ? kStatusNoMemory : 0;
    // This runs for a log that already had a number too, so opening a log again also resets its
    // reader.
    if (number != 0) (void)ULogCore_ResetReader(log);
  }
  tp::store_le32(rsp + 4, number);
  tp::store_le32(rsp + 8, status);
  diagpkt_commit(rsp);
}

// w1 is passed on as the place in the list to start from and is echoed in the answer. The answer
// is allocated for a full name area and then cut to the names that were written.
void list_logs(const Request& r) {
  uint8_t* rsp = answer(r, kListFixedBytes + kListNameArea);
  if (rsp == nullptr) return;
  uint32_t total = 0;
  uint32_t count = 0;
  const int32_t result = ULogCore_ListLogs(r.w1(), &total, kListNameArea, &count,
                                           reinterpret_cast<char*>(rsp + kListFixedBytes));
  tp::store_le32(rsp + 4, static_cast<uint32_t>(result));
  tp::store_le32(rsp + 8, total);
  tp::store_le32(rsp + 12, r.w1());
  tp::store_le32(rsp + 16, count);
  // Six logs give 20 + 24 * 6 = 164 bytes. The upper bound keeps the length within what was
  // allocated.
  diagpkt_shorten(rsp, std::min(kListFixedBytes + kListNameBytes * count,
                                kListFixedBytes + kListNameArea));
  diagpkt_commit(rsp);
}

// The one command that answers an unopened number with an error packet rather than a result word.
void read_log(const Request& r) {
  ULogHandle* log = log_by_number(r.w1());
  if (log == nullptr) {
    tp::diag::msg_v4(0xF8006128);
    send_error(DIAGPKT_ERR_CANNOT_SERVE, r);
    return;
  }
  uint8_t* rsp = answer(r, kReadFixedBytes + ULOGDIAG_AREA_BYTES);
  if (rsp == nullptr) return;
  uint8_t* area = rsp + kReadFixedBytes;
  uint32_t status = 0;
  uint32_t length = 0;
  const uint32_t mode = r.w2();
  // A failed read still gets a normal answer: the status word repeats the mode and the length is
  // 0. A rewound log read in mode 4 thus answers status 4 with no data.
  if (ULogDiag_ReadByMode(log, mode, &status, ULOGDIAG_AREA_BYTES, area, &length) != 0) {
    status = mode;
    length = 0;
  }
  // The clamp has to come before the clearing below, whose byte count would wrap around for a
  // length above the area.
  length = std::min(length, ULOGDIAG_AREA_BYTES);
  // Nothing of what the reader left in the area goes out behind the data.
  std::memset(area + length, 0, ULOGDIAG_AREA_BYTES - length);
  tp::store_le32(rsp + 4, status);
  tp::store_le32(rsp + 8, length);
  // One byte more than the data is sent: an empty read makes a packet of 13 bytes, a read of 4
  // bytes one of 17.
  diagpkt_shorten(rsp, kReadFixedBytes + 1 + length);
  diagpkt_commit(rsp);
}

// An unopened number is not refused here. The call gets a null log and its result goes out as the
// first word.
void header_text(const Request& r) {
  uint8_t* rsp = answer(r, kReadFixedBytes + ULOGDIAG_AREA_BYTES);
  if (rsp == nullptr) return;
  uint32_t length = 0;
  const int32_t result = ULogCore_GetHeaderText(log_by_number(r.w1()), r.w2(),
                                                reinterpret_cast<char*>(rsp + kReadFixedBytes),
                                                ULOGDIAG_AREA_BYTES, &length);
  tp::store_le32(rsp + 4, static_cast<uint32_t>(result));
  tp::store_le32(rsp + 8, length);
  diagpkt_commit(rsp);
}

void plugin_command(const Request& r) {
  const ULogDiagPlugin* plugin = plugin_by_id(r.w1());
  send_result(r, plugin == nullptr ? kResultNoPlugin : plugin->command(r.w2()));
}

// The order of the checks decides what the host sees: too long gives 15, then an unknown plug-in
// gives 5, and only then is the length compared with the request. A request claiming 100 bytes but
// carrying one is therefore answered 5 when the id is unknown.
void plugin_data(const Request& r) {
  const uint32_t data_length = r.w2();
  // Besides limiting the data, this bound keeps the sum of kReadFixedBytes and data_length below
  // from wrapping around.
  if (data_length > kMaxPluginData) {
    send_result(r, kResultPluginDataTooLong);
    return;
  }
  const ULogDiagPlugin* plugin = plugin_by_id(r.w1());
  if (plugin == nullptr) {
    send_result(r, kResultNoPlugin);
    return;
  }
  // A plug-in is handed only data that lies in the request.
  if (kReadFixedBytes + data_length > r.length) {
    send_error(DIAGPKT_ERR_BAD_LENGTH, r);
    return;
  }
  send_result(r, plugin->data(r.bytes + kReadFixedBytes, data_length));
}

// Bytes each command's fields need (0: not a command).  A name to open is
// read within the request, so command 1 needs only its header; command 13
// needs a byte of data.
constexpr uint8_t kNeeded[16] = {4, 4, 8, 12, 8, 12, 12, 8, 0, 8, 9, 9, 12, 13, 9, 0};

}  // namespace

// Answers are committed by the command functions, so the return value is null on every path. A
// null request or one shorter than the header gets no answer at all. An unknown command is refused
// before a short one, and nothing behind the header is read until both checks have passed.
void* ULogDiag_Handler(void* request, uint16_t length) {
  if (request == nullptr || length < kHeaderBytes) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(request);
  const Request r{bytes, length, tp::load_le16(bytes + 2)};
  // The command is the low byte of the code, so code 0x3105 is command 5. This works only while
  // the base of the code range has a zero low byte. With base 0x3010, command 5 arrives as 0x15
  // and is refused.
  const uint32_t command = r.code & 0xFF;
  if (command >= std::size(kNeeded) || kNeeded[command] == 0) {
    send_error(DIAGPKT_ERR_BAD_PARAMS, r);
    return nullptr;
  }
  if (length < kNeeded[command]) {
    send_error(DIAGPKT_ERR_BAD_LENGTH, r);
    return nullptr;
  }
  switch (command) {
    case 0:
      if (uint8_t* rsp = answer(r, kHeaderBytes + 8)) {
        tp::store_le32(rsp + 4, 1);
        diagpkt_commit(rsp);
      }
      break;
    case 1: open_by_name(r); break;
    // A number that was not opened reaches the call as null, here and in the other one-line
    // commands below, and the host gets the call's own result.
    case 2: send_result(r, ULogCore_Enable(log_by_number(r.w1()))); break;
    case 3: send_result(r, ULogCore_Resize(log_by_number(r.w1()), r.w2())); break;
    case 4: list_logs(r); break;
    case 5: read_log(r); break;
    case 6: header_text(r); break;
    case 7: send_result(r, ULogCore_Disable(log_by_number(r.w1()))); break;
    case 9: send_result(r, ULogCore_RestoreRingInterface(log_by_number(r.w1()))); break;
    // Both commands make the same call and are told apart by nothing but their number. The answer
    // depends on the log and the byte at offset 8.
    case 10:
    case 11: send_result(r, ULogCore_RefuseSetting(log_by_number(r.w1()), r.b8())); break;
    case 12: plugin_command(r); break;
    case 13: plugin_data(r); break;
    case 14: send_result(r, diagbuffer_set_stream_mode(log_by_number(r.w1()), r.b8())); break;
  }
  return nullptr;
}
