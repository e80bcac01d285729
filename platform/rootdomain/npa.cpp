// The simulated "/dev/npa": offers per process, the records of what the
// domain made and asked, scripted query answers and the delivery queue, all
// under one mutex.  Clients, resources and events get dak handles of their
// own whose session numbers say which record they are.
#include "platform/rootdomain/npa.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/velo.h"

namespace tp::sim {
namespace {

// Session numbers: the kind in the high byte, the record's index below it.
constexpr int kKindShift = 24;
// Requests kept for the tests: the latest ones (a benchmark makes millions).
constexpr size_t kRequestLimit = 4096;
// Masks the low 24 bits, so an index may run up to 16777215 before it would spill into the kind. A
// session of 0x01000005 splits into kind 1 (kClient) and index 5.
constexpr int kIndexMask = (1 << kKindShift) - 1;
// kDevice has to stay 0: session_of(kDevice, 0) is then 0, which is what opening the device path
// answers.
enum Kind : int { kDevice = 0, kClient = 1, kResource = 2, kEvent = 3 };

// Packs what invoke() and close() later take apart with the same shift and mask. The index is the
// record's position in its deque, so it holds only while nothing is removed in front of that
// record.
int session_of(Kind kind, size_t index) {
  return (kind << kKindShift) | static_cast<int>(index);
}

// Copies a text out of the caller's memory. strnlen stops at the first NUL or at `length`,
// whichever comes first, so the text needs no terminator and a too generous length does no harm
// once a NUL is met.
std::string text_at(dak_word address, dak_word length) {
  if (address == 0) return {};
  return std::string(word_pointer<const char>(address), strnlen(word_pointer<const char>(address), length));
}

// Writes an out-parameter, or nothing when the caller passed 0. T decides how many bytes are
// written, which is why the calls name it explicitly; memcpy also copes with an unaligned address.
template <typename T>
void put(dak_word address, T value) {
  if (address != 0) std::memcpy(word_pointer<T>(address), &value, sizeof value);
}

// A text written into a fixed field: cut to the field, terminated when shorter.
template <size_t N>
void put_text(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  // A text of N bytes or more fills the field and leaves no NUL, so a reader that needs one must
  // add it, as query() does.
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// The records the tests read back, as copies.
template <typename T>
std::vector<T> copy_of(const std::deque<T>& records) {
  return {records.begin(), records.end()};
}

struct Delivery {
  dak_word event;
  uint32_t type;
  std::array<uint8_t, kNpaDeliveryBytes> data;
};

// Move-only because of the buffer. The buffer's address stays the same when the Client itself is
// moved, so the word handed to the domain remains valid.
struct Client {
  NpaClientRecord record;
  std::unique_ptr<uint32_t[]> shared;  // the shared vector buffer, once asked
};

// Clients, resources and events are only ever appended, and closing sets a flag, so the index
// inside a session number keeps naming the same record. The private helpers expect mu_ to be held
// already, except wait_event(), which takes it itself. As std::mutex is not recursive, they must
// not call the public methods that lock.
class NpaDriver final : public Driver {
 public:
  int open(std::string_view, std::span<const dak_word>) override {
    // The first open registers the exit observer and later opens skip it, so the domain's end
    // triggers shutdown() through one registration.
    std::call_once(observer_once_, [this] { add_exit_observer(&NpaDriver::on_domain_end, this); });
    return session_of(kDevice, 0);
  }

  int invoke(int session, uint32_t method, std::span<const dak_word> words) override {
    const Kind kind = static_cast<Kind>(session >> kKindShift);
    const size_t index = static_cast<size_t>(session & kIndexMask);
    // Must come before the lock below: wait_event() locks mu_ itself, so holding it here would
    // deadlock, and other calls have to get in while it blocks.
    if (kind == kDevice && method == kNpaMethodWaitEvent) return wait_event(words);
    std::lock_guard lock(mu_);
    switch (kind) {
      case kDevice:
        return device_method(method, words);
      case kClient:
        return client_method(index, method, words);
      case kResource:
        // A resource session carries only an index; the name stored there is what scripted answers
        // are keyed by. at() throws for an index with no record.
        return method == kNpaMethodQuery ? query(resources_.at(index).name, words)
                                         : DAK_ERR_NO_METHOD;
      default:
        return DAK_ERR_NO_METHOD;
    }
  }

  // Only client and event records are marked; closing a device or resource session leaves no
  // trace. Nothing is erased, so a closed client's shared buffer stays allocated as well.
  void close(int session) override {
    const Kind kind = static_cast<Kind>(session >> kKindShift);
    const size_t index = static_cast<size_t>(session & kIndexMask);
    std::lock_guard lock(mu_);
    if (kind == kClient) {
      clients_.at(index).record.closed = true;
      say("npa: client %d closed", clients_.at(index).record.handle);
    } else if (kind == kEvent) {
      events_.at(index).closed = true;
      say("npa: event %d closed", events_.at(index).handle);
    }
  }

  // Runs f under mu_. The plain `auto` return type yields a value, never a reference, so the
  // tests' copies are complete before the lock is released.
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard lock(mu_);
    return f();
  }

  void offer(int pid, std::vector<NpaOffer> offers) { locked([&] { offers_[pid] = std::move(offers); }); }
  void offer_to_all(std::vector<NpaOffer> offers) {
    locked([&] { offers_to_all_ = std::move(offers); });
  }
  void set_report(bool on) { report_.store(on); }
  void overstate_count(uint32_t extra) { locked([&] { extra_count_ = extra; }); }

  std::vector<NpaResourceRecord> resources() { return locked([&] { return copy_of(resources_); }); }
  std::vector<NpaRequestRecord> requests() { return locked([&] { return copy_of(requests_); }); }
  std::vector<NpaEventRecord> events() { return locked([&] { return copy_of(events_); }); }
  std::vector<NpaQueryRecord> queries() { return locked([&] { return queries_; }); }
  // Copies just the records, since Client owns its buffer through a unique_ptr and cannot be
  // copied by copy_of().
  std::vector<NpaClientRecord> clients() {
    return locked([&] {
      std::vector<NpaClientRecord> out;
      for (const Client& c : clients_) out.push_back(c.record);
      return out;
    });
  }
  dak_word shared_buffer(int handle) {
    // The return type is spelled out because `return 0` would otherwise deduce int and clash with
    // dak_word.
    return locked([&]() -> dak_word {
      for (const Client& c : clients_) {
        if (c.record.handle == handle) return reinterpret_cast<dak_word>(c.shared.get());
      }
      return 0;
    });
  }
  void answer_query(const std::string& resource, uint32_t id, NpaQueryAnswer answer) {
    locked([&] { answers_[{resource, id}] = std::move(answer); });
  }

  void deliver(const Delivery& delivery) {
    std::lock_guard lock(mu_);
    deliveries_.push_back(delivery);
    // Wakes all waiters, but each takes one delivery from the front; those that find the queue
    // empty go back to waiting.
    changed_.notify_all();
  }
  void fail_waits(int times) { locked([&] { failing_waits_ += times; }); }
  std::vector<std::chrono::steady_clock::time_point> wait_calls() {
    return locked([&] { return wait_calls_; });
  }
  // Turns false as soon as a delivery is queued, even before the waiter wakes, and true again only
  // when a thread is back waiting on an empty queue. A test can therefore poll it to learn that
  // earlier deliveries have been fetched.
  bool waiting() { return locked([&] { return waiting_ > 0 && deliveries_.empty(); }); }
  void shutdown() {
    ended_.store(true);
    // Without the mutex this can fall between a waiter's check of ended_ and its sleep and be
    // missed; the waiter then notices the flag when its 100 ms timeout ends.
    changed_.notify_all();
  }

 private:
  template <typename... Args>
  void say(const char* format, Args... args) {
    if (report_.load()) report(format, args...);
  }

  // A process with its own entry sees only that, even if the list is empty; the common list serves
  // the pids without an entry. The reference is good only while mu_ is held.
  const std::vector<NpaOffer>& offers_of(int pid) {
    auto it = offers_.find(pid);
    return it != offers_.end() ? it->second : offers_to_all_;
  }

  int device_method(uint32_t method, std::span<const dak_word> w) {
    switch (method) {
      case kNpaMethodCount: {
        if (w.size() < 2) return DAK_ERR_BAD_ARGS;
        // With 3 offers and an extra count of 2 this answers 5, while fetch() stops at 3 and
        // leaves the last two definitions untouched.
        const auto count =
            static_cast<uint32_t>(offers_of(static_cast<int>(w[0])).size()) + extra_count_;
        put<uint32_t>(w[1], count);
        say("npa: pid %d asks what is offered: %u resources", static_cast<int>(w[0]), count);
        return 0;
      }
      case kNpaMethodFetch:
        return fetch(w);
      case kNpaMethodCreateClient:
        return create_client(w);
      case kNpaMethodResource: {
        if (w.size() < 3) return DAK_ERR_BAD_ARGS;
        // The index is taken before the push so that it names the new record. The handle can only
        // be opened once that index is known, so the record starts with handle 0 and is completed
        // afterwards. If the open fails, the record stays, holding the negative result.
        const size_t index = resources_.size();
        resources_.push_back({0, text_at(w[0], w[1])});
        const int handle = open_session_handle(this, kNpaPath, session_of(kResource, index));
        resources_.back().handle = handle;
        put<int>(w[2], handle);
        say("npa: resource \"%s\" -> handle %d", resources_.back().name.c_str(), handle);
        return handle < 0 ? handle : 0;
      }
      case kNpaMethodCreateEvent: {
        if (w.size() < 7) return DAK_ERR_BAD_ARGS;
        const size_t index = events_.size();
        // w[5], the domain's event address, is kept as a plain word for the tests and is not read
        // through.
        events_.push_back({0, text_at(w[0], w[1]), text_at(w[2], w[3]),
                           static_cast<uint32_t>(w[4]), w[5], false});
        const int handle = open_session_handle(this, kNpaPath, session_of(kEvent, index));
        events_.back().handle = handle;
        put<int>(w[6], handle);
        say("npa: event \"%s\" type 0x%x on \"%s\" -> handle %d", events_.back().name.c_str(),
            events_.back().type, events_.back().resource.c_str(), handle);
        return handle < 0 ? handle : 0;
      }
      default:
        return DAK_ERR_NO_METHOD;
    }
  }

  int fetch(std::span<const dak_word> w) {
    if (w.size() < 3 || w[2] == 0) return DAK_ERR_BAD_ARGS;
    const std::vector<NpaOffer>& offers = offers_of(static_cast<int>(w[0]));
    const size_t count = std::min<size_t>(w[1], offers.size());
    auto* definitions = word_pointer<NpaRemoteDefinitionView>(w[2]);
    for (size_t i = 0; i < count; ++i) {
      const NpaOffer& offer = offers[i];
      NpaRemoteDefinitionView& d = definitions[i];
      // The root writes through the pointers the domain set up.
      auto* name = word_pointer<char[64]>(d.local_name);
      auto* units = word_pointer<char[32]>(d.units);
      // Checked entry by entry: when the third definition lacks a pointer, the first two have
      // already been filled in before the error is returned.
      if (name == nullptr || units == nullptr || d.max == 0 || d.attributes == 0) {
        return DAK_ERR_BAD_ARGS;
      }
      put_text(*name, offer.name);
      put_text(*units, offer.units);
      put<uint32_t>(d.max, offer.max);
      put<uint32_t>(d.attributes, offer.attributes);
      // These two words live in the definition itself, unlike the four values above, which go
      // through its pointers.
      d.driver = offer.driver;
      d.data = offer.data;
      say("npa: offers \"%s\" (%s, max %u, attributes 0x%x)", offer.name.c_str(),
          offer.units.c_str(), offer.max, offer.attributes);
    }
    return 0;
  }

  int create_client(std::span<const dak_word> w) {
    if (w.size() < 8) return DAK_ERR_BAD_ARGS;
    const size_t index = clients_.size();
    Client client;
    client.record = {0, text_at(w[0], w[1]), text_at(w[2], w[3]), static_cast<uint32_t>(w[4]),
                     static_cast<uint32_t>(w[5]), w[6], false};
    clients_.push_back(std::move(client));
    // A reference into the deque stays valid when more clients are appended; in a vector, growth
    // could leave it dangling.
    NpaClientRecord& record = clients_.back().record;
    record.handle = open_session_handle(this, kNpaPath, session_of(kClient, index));
    put<int>(w[7], record.handle);
    say("npa: client \"%s\" on \"%s\" type 0x%x -> handle %d", record.name.c_str(),
        record.resource.c_str(), record.type, record.handle);
    return record.handle < 0 ? record.handle : 0;
  }

  // The 4097th request pushes out the oldest. Dropping from the front is possible here because no
  // session number refers to a request by index.
  void keep(NpaRequestRecord record) {
    requests_.push_back(std::move(record));
    if (requests_.size() > kRequestLimit) requests_.pop_front();
  }

  int client_method(size_t index, uint32_t method, std::span<const dak_word> w) {
    Client& client = clients_.at(index);
    const int handle = client.record.handle;
    switch (method) {
      // Both methods take the same words; the recorded method number is what tells them apart.
      case kNpaMethodRequest:
      case kNpaMethodLimitMax:
        if (w.size() < 2) return DAK_ERR_BAD_ARGS;
        keep({handle, method, static_cast<uint32_t>(w[0]), {}, 0, static_cast<uint32_t>(w[1])});
        say("npa: client %d requests %u (method %u, flags 0x%x)", handle,
            static_cast<uint32_t>(w[0]), method, static_cast<uint32_t>(w[1]));
        return 0;
      case kNpaMethodVectorRequest: {
        if (w.size() < 3) return DAK_ERR_BAD_ARGS;
        const auto length = static_cast<uint32_t>(w[0]);
        const auto* elements = word_pointer<const uint32_t>(w[1]);
        NpaRequestRecord record{handle, method, length, {}, w[1], static_cast<uint32_t>(w[2])};
        // Reads `length` words from the caller's memory at once, so later changes there do not
        // alter the record. With a null address the vector stays empty while `value` still holds
        // the length.
        if (elements != nullptr) record.vector.assign(elements, elements + length);
        keep(std::move(record));
        say("npa: client %d requests a vector of %u", handle, length);
        return 0;
      }
      case kNpaMethodSharedBuffer:
        if (w.empty()) return DAK_ERR_BAD_ARGS;
        // Allocated zeroed on the first request; later requests get the same address, so what the
        // domain wrote there is kept.
        if (!client.shared) client.shared = std::make_unique<uint32_t[]>(kNpaSharedBufferWords);
        put<dak_word>(w[0], reinterpret_cast<dak_word>(client.shared.get()));
        return 0;
      default:
        return DAK_ERR_NO_METHOD;
    }
  }

  int query(const std::string& resource, std::span<const dak_word> w) {
    if (w.size() < 5 || w[1] == 0) return DAK_ERR_BAD_ARGS;
    const auto id = static_cast<uint32_t>(w[0]);
    // Recorded before the lookup, so a query without a scripted answer shows up too. That case
    // returns 1 and leaves the result record unwritten.
    queries_.push_back({resource, id, w[2] != 0});
    say("npa: query 0x%x on \"%s\"", id, resource.c_str());
    auto it = answers_.find({resource, id});
    if (it == answers_.end()) return 1;
    const NpaQueryAnswer& answer = it->second;
    auto* result = word_pointer<NpaQueryResultView>(w[1]);
    result->type = answer.type;
    result->value = answer.value;
    if (w[2] != 0 && w[3] != 0) {
      const auto* list = word_pointer<const NpaClientListView>(w[2]);
      auto* entries = word_pointer<NpaClientEntryView>(w[3]);
      // With capacity 2 and 5 scripted clients, two entries are written and the count below says
      // 5.
      const size_t filled = std::min<size_t>(list->capacity, answer.clients.size());
      for (size_t i = 0; i < filled; ++i) {
        put_text(entries[i].name, answer.clients[i].first);
        // A name of 64 bytes or more would leave the field unterminated; this cuts it to 63
        // characters.
        entries[i].name[63] = '\0';
        entries[i].request = answer.clients[i].second;
      }
      put<uint16_t>(w[4], static_cast<uint16_t>(answer.clients.size()));
    }
    return answer.result;
  }

  int wait_event(std::span<const dak_word> w) {
    std::unique_lock lock(mu_);
    // Noted before any check, so calls that fail at once are counted and timed as well.
    wait_calls_.push_back(std::chrono::steady_clock::now());
    if (w.size() < 3 || w[0] == 0 || w[1] == 0 || w[2] == 0) return DAK_ERR_BAD_ARGS;
    // Comes before the look at the queue: after fail_waits(2) the next two calls with valid
    // arguments fail even if deliveries are queued, and those deliveries stay for later calls.
    if (failing_waits_ > 0 || ended_.load()) {
      if (failing_waits_ > 0) --failing_waits_;
      return DAK_ERR_NO_DEVICE;
    }
    if (deliveries_.empty() && report_.load()) {
      char thread[16] = {};
      (void)velo_thread_get_name(0, thread, sizeof thread);
      report("npa: thread %s waits for deliveries", thread);
    }
    ++waiting_;
    // The domain's end cannot take the mutex (a dying thread may hold it),
    // so the wait looks at the flag now and then as well.
    while (deliveries_.empty() && !ended_.load()) {
      // Releases mu_ while asleep, which lets deliver() add to the queue. The loop checks again
      // after a timeout or a spurious wakeup.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    --waiting_;
    // The end wins over the queue: deliveries still waiting at shutdown are not handed out.
    if (ended_.load()) return DAK_ERR_NO_DEVICE;
    // Copied, because pop_front() destroys the element.
    const Delivery delivery = deliveries_.front();
    deliveries_.pop_front();
    put<dak_word>(w[0], delivery.event);
    put<uint32_t>(w[1], delivery.type);
    std::memcpy(word_pointer<uint8_t>(w[2]), delivery.data.data(), delivery.data.size());
    say("npa: delivers type 0x%x to event 0x%lx", delivery.type,
        static_cast<unsigned long>(delivery.event));
    return 0;
  }

  static void on_domain_end(void* context, bool, uint32_t) {
    static_cast<NpaDriver*>(context)->shutdown();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<int, std::vector<NpaOffer>> offers_;                 // guarded by mu_
  std::vector<NpaOffer> offers_to_all_;                         // guarded by mu_
  std::deque<NpaResourceRecord> resources_;                     // guarded by mu_
  std::deque<Client> clients_;                                  // guarded by mu_
  std::deque<NpaRequestRecord> requests_;                       // guarded by mu_
  std::deque<NpaEventRecord> events_;                           // guarded by mu_
  std::vector<NpaQueryRecord> queries_;                         // guarded by mu_
  std::map<std::pair<std::string, uint32_t>, NpaQueryAnswer> answers_;  // guarded by mu_
  std::deque<Delivery> deliveries_;                             // guarded by mu_
  std::vector<std::chrono::steady_clock::time_point> wait_calls_;  // guarded by mu_
  int failing_waits_ = 0;                                       // guarded by mu_
  uint32_t extra_count_ = 0;                                    // guarded by mu_
  uint32_t waiting_ = 0;                                        // guarded by mu_
  // Atomic because set_report() writes it without taking mu_.
  std::atomic<bool> report_{false};
  std::atomic<bool> ended_{false};
  std::once_flag observer_once_;
};

// Allocated and never deleted, so no destructor runs at exit while a thread may still be waiting
// on the mutex or the exit observer may still call in.
NpaDriver& driver() {
  static NpaDriver* d = new NpaDriver;
  return *d;
}

}  // namespace

void install_npa_driver() {
  static std::once_flag once;
  std::call_once(once, [] { register_driver(kNpaPath, &driver()); });
}

void install_npa_demo_driver() {
  install_npa_driver();
  // Sets the common list, so a pid given its own offers through npa_offer() keeps those.
  driver().offer_to_all({{"/clk/cpu", "KHz", 1500000, 0},
                         {"/vdd/cx", "mV", 1000, 0},
                         {"/bus/bandwidth", "MBps", 8, 0x4}});
  driver().set_report(true);
}

void npa_offer(int pid, std::vector<NpaOffer> offers) { driver().offer(pid, std::move(offers)); }
void npa_overstate_count(uint32_t extra) { driver().overstate_count(extra); }
std::vector<NpaResourceRecord> npa_resources() { return driver().resources(); }
std::vector<NpaClientRecord> npa_clients() { return driver().clients(); }
std::vector<NpaRequestRecord> npa_requests() { return driver().requests(); }
std::vector<NpaEventRecord> npa_events() { return driver().events(); }
std::vector<NpaQueryRecord> npa_queries() { return driver().queries(); }
dak_word npa_shared_buffer(int client_handle) { return driver().shared_buffer(client_handle); }

void npa_answer_query(const std::string& resource, uint32_t id, NpaQueryAnswer answer) {
  driver().answer_query(resource, id, std::move(answer));
}

void npa_deliver(dak_word event, uint32_t type, const std::array<uint8_t, kNpaDeliveryBytes>& data) {
  driver().deliver({event, type, data});
}

void npa_fail_waits(int times) { driver().fail_waits(times); }
std::vector<std::chrono::steady_clock::time_point> npa_wait_calls() { return driver().wait_calls(); }
bool npa_event_thread_waiting() { return driver().waiting(); }
// Lasting: nothing sets ended_ back, so later waits in this process fail too.
void npa_shutdown() { driver().shutdown(); }

}  // namespace tp::sim
