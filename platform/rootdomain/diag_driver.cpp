// The simulated "/dev/diag": commands, the wait, sends and control requests.
// The ring side (mapping and draining) is in diag_driver_ring.cpp.
#include "platform/rootdomain/diag_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace tp::sim {
namespace {

// Codes 1 to 4 must stay consecutive: control() passes them to control_tables() with a range test.
constexpr uint32_t kControlAnnounce = 1;
constexpr uint32_t kControlWithdraw = 2;
constexpr uint32_t kControlMaskRegister = 3;
constexpr uint32_t kControlMaskDeregister = 4;
constexpr uint32_t kControlEventMask = 5;
constexpr uint32_t kControlLogMask = 6;
constexpr uint32_t kControlMessageMasks = 7;
constexpr uint32_t kControlDelayedId = 8;
constexpr uint32_t kControlTimeSource = 16;
constexpr uint32_t kControlDomainId = 17;
constexpr uint32_t kControlDomainInfo = 18;

// The domain id the root domain hands out, and the time source it reports
// (0: the domain's own time base).
constexpr uint8_t kDefaultDomainId = 2;
constexpr uint8_t kDefaultTimeSource = 0;

// Longest name the driver reads from the domain (names are at most a
// service-registry domain name).
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kDatabaseIdBytes = 16;
constexpr size_t kDatabasePathBytes = 50;

// Reads at most `max` bytes, so the text needs no NUL within that range; a null pointer gives an
// empty string.
std::string bounded_string(const char* text, size_t max) {
  return text == nullptr ? std::string() : std::string(text, strnlen(text, max));
}

// The key the domain looks a command up by: subsystem id, class and code.
struct CommandKey {
  uint16_t subsystem_id;
  uint16_t command_class;
  uint16_t code;
};

// Packets starting with 0x4B or 0x80 carry a subsystem and a little-endian 16-bit code: 4B 4D 05
// 01 gives subsystem 77, class 0xFF, code 0x0105. For other packets the first byte is the code,
// and subsystem and class are both 0xFF. Returns false for an empty packet or one too short for
// its form.
bool key_of(std::span<const uint8_t> packet, CommandKey* key) {
  if (packet.empty()) return false;
  if (packet[0] == 0x4B || packet[0] == 0x80) {
    if (packet.size() < 4) return false;
    *key = {packet[1], packet[0] == 0x80 ? uint16_t{0x80} : uint16_t{0xFF},
            static_cast<uint16_t>(packet[2] | packet[3] << 8)};
  } else {
    *key = {0xFF, 0xFF, packet[0]};
  }
  return true;
}

}  // namespace

DiagDriver::DiagDriver() : DiagDriver(Settings{}) {}

DiagDriver::DiagDriver(Settings settings)
    : settings_(settings), listeners_(std::make_shared<DiagListeners>(settings.report)) {
  // These presets sit in the same map that set_control_answer() writes, so they can be replaced.
  // The -1 makes control() report the number of bytes it copied.
  answers_[kControlTimeSource] = {1, {kDefaultTimeSource}, -1};
  answers_[kControlDomainId] = {1, {kDefaultDomainId}, -1};
  answers_[kControlDomainInfo] = {1, {0}, -1};
}

// Name and words are ignored, and invoke() ignores the session number too, so all sessions share
// one driver state.
int DiagDriver::open(std::string_view, std::span<const dak_word>) {
  std::lock_guard lock(mu_);
  return next_session_++;
}

// Counts the call, checks the word count and dispatches. A call refused for too few words is still
// counted.
int DiagDriver::invoke(int, uint32_t method, std::span<const dak_word> w) {
  {
    // The lock ends before the dispatch because the handlers take mu_ themselves and the wait can
    // block for long.
    std::lock_guard lock(mu_);
    ++calls_[method];
  }
  // Words each method needs.  A constant table: a static object with a
  // destructor would be torn down at exit under a thread still waiting here.
  struct MethodWords {
    uint32_t method;
    size_t words;
  };
  static constexpr MethodWords kWords[] = {
      {kDiagMethodRead, 2},    {kDiagMethodSend, 2},       {kDiagMethodControl, 6},
      {kDiagMethodMapRing, 3}, {kDiagMethodSetupEvent, 2}, {kDiagMethodDiagId, 4},
      {kDiagMethodSendBuffer, 2},  {kDiagMethodBufferLogCreate, 3},
      {kDiagMethodBufferLogMode0, 1}, {kDiagMethodBufferLogMode2, 1},
      {kDiagMethodAddListener, 3}, {kDiagMethodRemoveListenerId, 4},
      {kDiagMethodRemoveListeners, 4}};
  // The handlers index `w` without checking it, so a new method that reads words needs a row here.
  // Methods without a row are called without the words, or end as DAK_ERR_NO_METHOD.
  for (const MethodWords& needed : kWords) {
    if (needed.method == method && w.size() < needed.words) return DAK_ERR_BAD_ARGS;
  }
  switch (method) {
    case kDiagMethodRead: return read_command(w);
    case kDiagMethodSend: return take_record(w);
    case kDiagMethodControl: return control(w);
    case kDiagMethodWait: return wait_bits();
    case kDiagMethodRequestDone: return 0;
    case kDiagMethodLeaving: raise(kDiagBitExit); return 0;
    case kDiagMethodMapRing: return map_ring(w);
    case kDiagMethodDrainNotify:
      if (settings_.drain_on_notify) {
        drain();
        buffer_logs_.drain_mode0();
      }
      return 0;
    case kDiagMethodStressDone: raise(kDiagBitReap); return 0;
    case kDiagMethodSetupEvent: return setup_event(w);
    case kDiagMethodDiagId: return diag_id(w);
    case kDiagMethodSendBuffer: return send_buffer(w);
    case kDiagMethodBufferLogCreate: return buffer_logs_.create(w);
    case kDiagMethodBufferLogMode0: return buffer_logs_.set_drain_mode(w, 0);
    case kDiagMethodBufferLogMode2: return buffer_logs_.set_drain_mode(w, 2);
    case kDiagMethodAddListener: return listeners_->add(w);
    case kDiagMethodRemoveListenerId: return listeners_->remove_id(w);
    case kDiagMethodRemoveListeners: return listeners_->remove(w);
    default: return DAK_ERR_NO_METHOD;
  }
}

// ---------------------------------------------------------------- commands and the wait

void DiagDriver::inject_command(std::span<const uint8_t> packet) {
  // The packet and its bit change under one lock, so a waiter that is handed the bit finds the
  // packet already queued.
  std::lock_guard lock(mu_);
  commands_.emplace_back(packet.begin(), packet.end());
  pending_ |= kDiagBitCommand;
  cv_.notify_all();
}

// Waits up to wait_ms for the domain to announce a table that covers the packet, and only then
// queues it. On false nothing was queued and no answer is expected.
bool DiagDriver::host_command(std::span<const uint8_t> packet, uint32_t wait_ms) {
  CommandKey key{};
  if (!key_of(packet, &key)) return false;
  // Reads tables_, so it must run with mu_ held, as wait_for() does when it tests the condition.
  // Both ends of a row's code range are included.
  const auto serves = [&] {
    for (const auto& table : tables_) {
      for (const auto& row : table) {
        if (row.command_class == key.command_class && row.subsystem_id == key.subsystem_id &&
            row.first_code <= key.code && key.code <= row.last_code) {
          return true;
        }
      }
    }
    return false;
  };
  bool served = false;
  {
    std::unique_lock lock(mu_);
    served = announced_.wait_for(lock, std::chrono::milliseconds(wait_ms), serves);
  }
  if (!served) return false;
  {
    // The answer has to be claimed before the command is queued. Otherwise a quick response could
    // reach take_record() first and be treated as an ordinary send. The reset drops an answer left
    // from an earlier command.
    std::lock_guard lock(mu_);
    host_answer_owed_ = true;
    host_answer_.reset();
  }
  inject_command(packet);
  return true;
}

// Returns nothing on a timeout. The answer is moved out, so a second call doesn't see the same
// one.
std::optional<std::vector<uint8_t>> DiagDriver::wait_for_host_answer(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  sent_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return host_answer_.has_value(); });
  // Gives up the claim after a timeout as well, so a late response is handled as an ordinary send.
  host_answer_owed_ = false;
  return std::exchange(host_answer_, std::nullopt);
}

// Bits are collected until the next wait takes them, so raising the same bit twice before that
// wakes the domain once.
void DiagDriver::raise(uint32_t bits) {
  std::lock_guard lock(mu_);
  pending_ |= bits;
  cv_.notify_all();
}

// `count` is the number of sends already seen: with 3, the fourth send ends the wait. take_sends()
// empties the list, so counting starts again from 0 after it.
bool DiagDriver::wait_for_sends(size_t count, uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  return sent_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return sends_.size() > count; });
}

void DiagDriver::wait_idle() {
  std::unique_lock lock(mu_);
  // Both conditions are needed. Just after a raise the domain's thread may still count as waiting,
  // and only pending_ shows that it has work. There is no timeout, so this blocks until some
  // thread is in wait_bits().
  cv_.wait(lock, [&] { return waiting_ > 0 && pending_ == 0; });
}

int DiagDriver::wait_bits() {
  std::unique_lock lock(mu_);
  // Serving that was put off starts when a thread arrives to wait, provided a ring is mapped; it
  // is started with mu_ held.
  if (serve_pending_ && ring_ != nullptr) start_serving_locked();
  ++waiting_;
  // wait_idle() sleeps on the same condition variable and has to learn that a waiter has arrived.
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_ != 0; });
  --waiting_;
  // One waiter takes all pending bits and clears them; another thread waiting here goes on
  // sleeping until new bits are raised.
  const uint32_t bits = pending_;
  pending_ = 0;
  return static_cast<int>(bits);
}

// Copies the oldest packet; a packet larger than the buffer is dropped and
// only its length answered, as the domain then ignores it.
int DiagDriver::read_command(std::span<const dak_word> w) {
  auto* buffer = word_pointer<uint8_t>(w[0]);
  const auto size = static_cast<uint32_t>(w[1]);
  std::lock_guard lock(mu_);
  if (commands_.empty()) return -1;
  std::vector<uint8_t> packet = std::move(commands_.front());
  commands_.pop_front();
  // The wait clears the command bit however many packets are queued. With two packets injected
  // before one wait, this raises the bit again so that the second is fetched too.
  if (!commands_.empty()) {
    pending_ |= kDiagBitCommand;
    cv_.notify_all();
  }
  if (!packet.empty() && packet.size() <= size && buffer != nullptr) {
    std::memcpy(buffer, packet.data(), packet.size());
  }
  return static_cast<int>(packet.size());
}

// ---------------------------------------------------------------- sends

int DiagDriver::take_record(std::span<const dak_word> w) {
  const auto* record = word_pointer<const uint8_t>(w[0]);
  const auto length = static_cast<uint32_t>(w[1]);
  if (record == nullptr && length != 0) return DAK_ERR_BAD_ARGS;
  std::vector<uint8_t> bytes(record, record + length);
  const auto decoded = diag::decode_send_record(bytes);
  if (!decoded.ok()) {
    note_error("send: " + decoded.error);
  } else if (decoded.value.kind == diag::kRecordMessageDatabase) {
    std::lock_guard lock(mu_);
    client_.database_id.assign(decoded.value.database_id.begin(), decoded.value.database_id.end());
    client_.database_path = decoded.value.database_path;
  }
  const bool response = decoded.ok() && (decoded.value.kind == diag::kRecordResponse ||
                                          decoded.value.kind == diag::kRecordDelayedResponse);
  bool for_host = false;
  {
    std::lock_guard lock(mu_);
    // Only the first response after host_command() is taken as its answer. It isn't noted, but it
    // still goes into sends_ below.
    if (response && host_answer_owed_) {
      host_answer_owed_ = false;
      host_answer_ = bytes;
      for_host = true;
    }
  }
  if (decoded.ok() && !for_host) note(diag::describe_send_record(bytes));
  // This notify also wakes wait_for_host_answer(), as host_answer_ was set above without one. By
  // now both the answer and the list entry are in place.
  std::lock_guard lock(mu_);
  sends_.push_back(std::move(bytes));
  sent_.notify_all();
  return static_cast<int>(length);
}

// ---------------------------------------------------------------- control requests

int DiagDriver::control(std::span<const dak_word> w) {
  const auto code = static_cast<uint32_t>(w[0]);
  const auto* input = word_pointer<const uint8_t>(w[1]);
  const auto input_length = static_cast<uint32_t>(w[2]);
  auto* output = word_pointer<uint8_t>(w[3]);
  const auto output_length = static_cast<uint32_t>(w[4]);
  auto* written = word_pointer<uint8_t>(w[5]);
  // Code 5 carries the stream number in the length and no input.
  const bool has_input = code != kControlEventMask && input_length != 0;
  if (has_input && input == nullptr) return DAK_ERR_BAD_ARGS;
  const std::span<const uint8_t> in(input, has_input ? input_length : 0);
  {
    // Recorded before the request is handled, so controls() also shows requests that are then
    // refused for their contents.
    std::lock_guard lock(mu_);
    controls_.push_back({code, {in.begin(), in.end()}, input_length, output_length});
  }
  // These codes never reach the lookup in answers_, so a preset answer has no effect on them, and
  // neither output nor written count is touched.
  if (code >= kControlAnnounce && code <= kControlMaskDeregister) return control_tables(code, in);

  DiagControlAnswer answer;
  {
    std::lock_guard lock(mu_);
    // A preset answer wins over the built-in ones below. They are built under the same lock, so
    // two requests for a delayed id can't draw the same counter value.
    if (auto it = answers_.find(code); it != answers_.end()) {
      answer = it->second;
    } else if (code == kControlMessageMasks) {
      answer.output = message_mask_records();
    } else if (code == kControlEventMask) {
      answer = event_mask_answer(input_length);
    } else if (code == kControlLogMask) {
      answer = log_mask_answer(in);
    } else if (code == kControlDelayedId) {
      const uint16_t id = next_delayed_id_++;
      answer.output = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    } else {
      answer.result = 0;  // nothing to answer with
    }
  }
  // The output is cut to the caller's room: 16 bytes of answer with room for 10 copy 10 and report
  // 10, unless the preset states a count of its own.
  const size_t copied = output == nullptr ? 0 : std::min<size_t>(answer.output.size(), output_length);
  if (copied != 0) std::memcpy(output, answer.output.data(), copied);
  if (written != nullptr) {
    const auto count = static_cast<uint32_t>(answer.written >= 0 ? answer.written : copied);
    // Copied bytewise because `written` is a plain byte pointer that need not be aligned for a
    // 32-bit store.
    std::memcpy(written, &count, sizeof count);
  }
  return answer.result;
}

// Codes 1 to 4: dispatch tables and the mask-change registration.
int DiagDriver::control_tables(uint32_t code, std::span<const uint8_t> input) {
  if (code == kControlWithdraw) {
    // A withdrawal without input removes all tables at once.
    if (input.empty()) {
      std::lock_guard lock(mu_);
      tables_.clear();
      return 1;
    }
    const auto withdrawal = diag::decode_table_withdrawal(input);
    if (!withdrawal.ok()) {
      note_error("control 2: " + withdrawal.error);
      return 0;
    }
    const diag::TableWithdrawal& t = withdrawal.value;
    std::lock_guard lock(mu_);
    // A table is identified by its first row alone, and an empty table by a code range of 0 to 0.
    // Only the first match is removed; the loop must stop there because the erase invalidates the
    // iterator. No match still returns 1.
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      const diag::AnnouncedRow* first = it->empty() ? nullptr : &it->front();
      const bool named = first != nullptr
                             ? first->command_class == t.command_class &&
                                   first->subsystem_id == t.subsystem_id &&
                                   first->first_code == t.first_code && first->last_code == t.last_code
                             : t.first_code == 0 && t.last_code == 0;
      if (named) {
        tables_.erase(it);
        break;
      }
    }
    return 1;
  }
  const auto rows = diag::decode_row_announcements(input);
  std::string error = rows.error;
  // Registering or deregistering for mask changes takes exactly one row, while an announcement may
  // bring any number.
  if (error.empty() && code != kControlAnnounce && rows.value.size() != 1) {
    error = "expected one row record";
  }
  if (!error.empty()) {
    note_error("control " + std::to_string(code) + ": " + error);
    return 0;
  }
  {
    std::lock_guard lock(mu_);
    if (code == kControlAnnounce) {
      // The rows of one announcement stay together as one table, which is what lets a withdrawal
      // remove them by the first row. The notify wakes a host_command() that waits for a matching
      // row.
      tables_.push_back(rows.value);
      announced_.notify_all();
    } else {
      // Code 3 sets the flag and code 4 clears it; the row itself is only noted, not stored.
      client_.mask_change_registered = code == kControlMaskRegister;
    }
  }
  for (const auto& row : rows.value) {
    note((code == kControlAnnounce ? "table row " : "mask-change registration ") +
         diag::describe_row(row));
  }
  return 1;
}

void DiagDriver::set_control_answer(uint32_t code, DiagControlAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[code] = std::move(answer);
}

// ---------------------------------------------------------------- what the domain told

int DiagDriver::diag_id(std::span<const dak_word> w) {
  const auto* name = word_pointer<const char>(w[0]);
  const auto* id_and_path = word_pointer<const uint8_t>(w[1]);
  auto* answer = word_pointer<uint8_t>(w[2]);
  if (id_and_path == nullptr || answer == nullptr || w[3] < 1) return 0;
  std::lock_guard lock(mu_);
  // Without a name, the one stored earlier is kept; send_buffer() writes the same field, so the
  // latest call wins.
  if (name != nullptr) client_.domain_name = bounded_string(name, kMaxNameBytes);
  // The 16 id bytes are read in full, and the path behind them up to its NUL or 50 bytes.
  client_.database_id.assign(id_and_path, id_and_path + kDatabaseIdBytes);
  client_.database_path =
      bounded_string(reinterpret_cast<const char*>(id_and_path + kDatabaseIdBytes), kDatabasePathBytes);
  answer[0] = kDefaultDomainId;
  return 1;
}

int DiagDriver::send_buffer(std::span<const dak_word> w) {
  const auto* name = word_pointer<const char>(w[0]);
  if (name == nullptr) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  client_.domain_name = bounded_string(name, kMaxNameBytes);
  client_.send_buffer_bytes = static_cast<uint32_t>(w[1]);
  return 0;
}

// ---------------------------------------------------------------- queries

std::vector<std::vector<uint8_t>> DiagDriver::sends() const {
  std::lock_guard lock(mu_);
  return sends_;
}

// Moves the list out under the lock, so no send is lost or returned twice between two calls.
std::vector<std::vector<uint8_t>> DiagDriver::take_sends() {
  std::lock_guard lock(mu_);
  return std::exchange(sends_, {});
}

std::vector<DiagDrainedPacket> DiagDriver::drained() const {
  std::lock_guard lock(mu_);
  return drained_;
}

std::vector<DiagControlRequest> DiagDriver::controls() const {
  std::lock_guard lock(mu_);
  return controls_;
}

std::vector<std::vector<diag::AnnouncedRow>> DiagDriver::announced_tables() const {
  std::lock_guard lock(mu_);
  return tables_;
}

DiagClientInfo DiagDriver::client() const {
  std::lock_guard lock(mu_);
  return client_;
}

std::vector<std::string> DiagDriver::errors() const {
  // Fetched before mu_ is taken, so that lock isn't held during the call. The driver's own errors
  // are then put in front.
  std::vector<std::string> out = buffer_logs_.errors();
  std::lock_guard lock(mu_);
  out.insert(out.begin(), errors_.begin(), errors_.end());
  return out;
}

uint32_t DiagDriver::calls(uint32_t method) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

// Takes mu_ itself, so call it without holding the lock, as take_record() and control_tables() do.
// The line is reported before the text is moved into the list.
void DiagDriver::note_error(std::string error) {
  if (settings_.report) report("diag ERROR %s", error.c_str());
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(error));
}

void DiagDriver::note(const std::string& line) const {
  if (settings_.report) report("diag %s", line.c_str());
}

DiagDriver& install_diag_driver() {
  // The initialiser of a function-local static runs once even with several threads calling, so the
  // driver is registered a single time. It is never deleted, which keeps it valid for threads that
  // still wait in it at exit.
  static DiagDriver* driver = [] {
    DiagDriver::Settings settings;
    settings.report = true;
    auto* d = new DiagDriver(settings);
    register_driver(kDiagDevicePath, d);
    return d;
  }();
  return *driver;
}

}  // namespace tp::sim
