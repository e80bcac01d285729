// The simulated "/dev/servnotif": the root's registry, the work queues and
// the call log, under one mutex.
#include "platform/rootdomain/servnotif.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/immortal.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace tp::sim {
namespace {

// What 257 answers for one name. A queued RemoteChange does not touch this record, so a later 257
// still answers the state stored here.
struct RemoteService {
  uint32_t id;
  uint32_t state;
  int32_t txn;
};

// A change is handed over by id alone; the driver does not look the id up among the remote
// services.
struct RemoteChange {
  uint32_t id;
  uint32_t state;
  int32_t txn;
};

// One entry shape serves the start-up list and four of the queues. Deleted clients and freed
// handles carry no number, so their value is 0.
struct NamedWork {
  std::string name;
  uint32_t value;  // the root client's id, or the acknowledged txn
};

// Reads a name the domain passed with its length + 1.
std::string name_at(dak_word pointer, dak_word length) {
  // The length is only an upper bound: "abc" passed with 4 gives three characters, and a text
  // without a terminator ends after `length` bytes. A null pointer gives an empty name.
  const auto* text = word_pointer<const char>(pointer);
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, length));
}

// Writes a name into a 64-byte buffer of the domain, terminated only when
// it is shorter.
void put_name(dak_word buffer, const std::string& name) {
  // A 5-character name writes 6 bytes and leaves the rest of the buffer as it was; a 70-character
  // name is cut to its first 64 bytes with no terminator.
  std::memcpy(word_pointer<char>(buffer), name.data(), std::min<size_t>(name.size(), kServnotifNameSize));
  if (name.size() < kServnotifNameSize) word_pointer<char>(buffer)[name.size()] = '\0';
}

// The argument's type decides how many bytes are stored, so callers pass values already in the
// width of the domain's variable.
template <typename T>
void put(dak_word word, T value) {
  *word_pointer<T>(word) = value;
}

// The domain enters through open and invoke, a test through the public controls, and both meet in
// the queues and maps under mu_. Controls that can end a wait go through queue(), the others
// through locked(). Private helpers that touch shared state expect mu_ to be held, except
// wait_event, which takes it itself.
class ServnotifDriver final : public Driver {
 public:
  int open(std::string_view, std::span<const dak_word> extra) override {
    // Runs ahead of the argument check, so even a refused open has the observer in place; the flag
    // keeps later opens from adding a second one.
    std::call_once(observer_once_,
                   [this] { add_exit_observer(&ServnotifDriver::on_domain_end, this); });
    if (extra.size() < 2) return DAK_ERR_BAD_ARGS;
    std::lock_guard lock(mu_);
    open_length_ = extra[1];
    open_name_ = name_at(extra[0], extra[1]);
    if (report_) report("servnotif open by \"%s\"", open_name_.c_str());
    return 0;
  }

  int invoke(int, uint32_t method, std::span<const dak_word> words) override {
    // Taken out before the lock because wait_event locks mu_ itself and std::mutex is not
    // recursive. This also keeps 256 out of the call log.
    if (method == kServnotifWaitEvent) return wait_event(words);
    if (method < kServnotifRegRemote || method > kServnotifGetFreedHandle) return DAK_ERR_NO_METHOD;
    // serve() indexes the words without further checks and relies on this count. Calls refused up
    // to here are not logged.
    if (words.size() < argument_count(method)) return DAK_ERR_BAD_ARGS;
    std::lock_guard lock(mu_);
    ServnotifCall call{method, {}};
    // The call is logged after it is served, so the log holds the decoded name, the values and the
    // result, failures included.
    call.result = serve(call, words);
    calls_.push_back(call);
    if (report_) print(call);
    return call.result;
  }

  // The plain `auto` return type makes a copy while the lock is held, so callers such as calls()
  // get a snapshot that later calls cannot change.
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard lock(mu_);
    return f();
  }

  // Queues work and wakes the waiting task.
  template <typename F>
  void queue(F&& f) {
    // The change is made under the mutex the waiter holds while testing its condition, so the
    // wake-up cannot fall between that test and the wait.
    std::lock_guard lock(mu_);
    f();
    changed_.notify_all();
  }

  void set_report(bool enabled) { locked([&] { report_ = enabled; }); }
  // Goes through queue() because a release must wake a task whose work piled up while held.
  void hold(bool held) { queue([&] { held_ = held; }); }
  void set_remote(const std::string& name, RemoteService service) {
    locked([&] { remotes_[name] = service; });
  }
  // The name is known to 264 and 265 at once, whereas a client from new_root_client becomes known
  // only when 263 pops it.
  void add_startup(const std::string& name, uint32_t id) {
    locked([&] {
      startup_.push_back({name, id});
      root_clients_[id] = name;
    });
  }
  void remote_change(RemoteChange change) { queue([&] { changes_.push_back(change); }); }
  void new_root_client(const std::string& name, uint32_t id) {
    queue([&] { new_clients_.push_back({name, id}); });
  }
  void root_ack(const std::string& name, int32_t txn) {
    // The cast keeps the bit pattern: -1 is queued as 0xFFFFFFFF and reads as -1 again in the
    // domain's i32.
    queue([&] { acks_.push_back({name, static_cast<uint32_t>(txn)}); });
  }
  void delete_root_client(const std::string& name) { queue([&] { deleted_.push_back({name, 0}); }); }
  void free_handle(const std::string& name) { queue([&] { freed_.push_back({name, 0}); }); }

  std::vector<ServnotifCall> calls() { return locked([&] { return calls_; }); }
  std::string open_name() { return locked([&] { return open_name_; }); }
  uint64_t open_length() { return locked([&] { return open_length_; }); }
  // The counter alone is not enough: a task that has been notified but has not run yet still
  // counts as waiting, though work is there for it.
  bool waiting() { return locked([&] { return waiting_ > 0 && (held_ || bits() == 0); }); }

 private:
  // Counts the words serve() reads, out addresses included: 257 takes a name, its length and three
  // addresses, hence 5. The default covers 268 and 269, which take just a buffer.
  static size_t argument_count(uint32_t method) {
    switch (method) {
      case kServnotifRegRemote:
        return 5;
      case kServnotifRemoteAck:
      case kServnotifGetRemoteState:
      case kServnotifWexEntry:
      case kServnotifSendRootClientState:
        return 3;
      case kServnotifDeregRemote:
      case kServnotifFreeRemoteHandle:
      case kServnotifGetNewRootClient:
      case kServnotifSendState:
      case kServnotifNextRootClient:
      case kServnotifGetAck:
        return 2;
      default:
        return 1;
    }
  }

  // Caller holds mu_.
  uint32_t bits() const {
    // The word is computed from the queues each time, so 256 clears nothing: one change and one
    // acknowledgement give 0x1 | 0x4 = 0x5, and each bit stays until its queue has been popped
    // empty.
    return (changes_.empty() ? 0 : kServnotifBitRemoteChange) |
           (new_clients_.empty() ? 0 : kServnotifBitNewRootClient) |
           (acks_.empty() ? 0 : kServnotifBitAck) |
           (deleted_.empty() ? 0 : kServnotifBitDeletedRootClient) |
           (freed_.empty() ? 0 : kServnotifBitFreedHandle);
  }

  int wait_event(std::span<const dak_word> words) {
    if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
    std::unique_lock lock(mu_);
    ++waiting_;
    // The domain's end cannot take the mutex (a dying thread may hold it),
    // so the wait looks at the flag now and then as well.
    while ((held_ || bits() == 0) && !ended_.load()) {
      // Releases mu_ while asleep, so controls and other calls can go on. An end notice that slips
      // in just before the sleep costs about 100 ms at most.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    --waiting_;
    // The domain's end wins over queued work: the bits are not written even when a queue holds
    // something.
    if (ended_.load()) return DAK_ERR_NO_DEVICE;
    put(words[0], bits());
    return 0;
  }

  // Pops the front of a queue of named work into a 64-byte buffer.
  static int pop_named(std::deque<NamedWork>& from, dak_word buffer, ServnotifCall& call) {
    // An empty queue leaves the domain's buffer untouched and the logged name empty.
    if (from.empty()) return DAK_ERR_NO_DEVICE;
    call.name = from.front().name;
    call.a = from.front().value;
    from.pop_front();
    put_name(buffer, call.name);
    return 0;
  }

  // Caller holds mu_.
  int serve(ServnotifCall& call, std::span<const dak_word> w) {
    switch (call.method) {
      case kServnotifRegRemote: {
        call.name = name_at(w[0], w[1]);
        // A known name keeps its record; an unknown one is added with the next free number. The
        // first unknown name gets 1000, registering it again answers 1000, and the next new name
        // gets 1001.
        auto found = remotes_.try_emplace(call.name, RemoteService{next_id_, kServnotifStateDown, 0});
        if (found.second) ++next_id_;
        const RemoteService& service = found.first->second;
        // A set, so registering a name twice still takes one 258 to undo, and a second 258 is
        // refused.
        registered_.insert(call.name);
        put(w[2], service.id);
        put(w[3], service.state);
        put(w[4], service.txn);
        call.a = service.id;
        call.b = service.state;
        call.c = static_cast<uint32_t>(service.txn);
        return 0;
      }
      case kServnotifDeregRemote:
      case kServnotifFreeRemoteHandle: {
        call.name = name_at(w[0], w[1]);
        if (call.method == kServnotifFreeRemoteHandle) {
          // Only checks that the name is known. The record and any listener stay, so a later 257
          // answers the same id.
          return remotes_.count(call.name) != 0 ? 0 : DAK_ERR_BAD_ARGS;
        }
        return registered_.erase(call.name) != 0 ? 0 : DAK_ERR_BAD_ARGS;
      }
      case kServnotifRemoteAck:
        call.name = name_at(w[0], w[1]);
        // The acknowledgement is logged and not matched against any change that was popped.
        call.a = static_cast<uint32_t>(w[2]);
        return 0;
      case kServnotifGetRemoteState: {
        if (changes_.empty()) return DAK_ERR_NO_DEVICE;
        const RemoteChange change = changes_.front();
        changes_.pop_front();
        put(w[0], change.id);
        put(w[1], change.state);
        put(w[2], change.txn);
        call.a = change.id;
        call.b = change.state;
        call.c = static_cast<uint32_t>(change.txn);
        return 0;
      }
      case kServnotifWexEntry:
        call.name = name_at(w[0], w[1]);
        call.a = static_cast<uint32_t>(w[2]);
        return 0;
      case kServnotifGetNewRootClient: {
        const int result = pop_named(new_clients_, w[0], call);
        if (result == 0) {
          put(w[1], call.a);
          // Recorded so that 264 and 265, which pass only the id, can be logged with the client's
          // name.
          root_clients_[call.a] = call.name;
        }
        return result;
      }
      case kServnotifSendState:
        call.a = static_cast<uint32_t>(w[0]);
        call.b = static_cast<uint32_t>(w[1]);
        // An id not seen before gives an empty name, and the lookup adds an empty entry for it.
        call.name = root_clients_[call.a];
        return 0;
      case kServnotifSendRootClientState:
        call.a = static_cast<uint32_t>(w[0]);
        call.b = static_cast<uint32_t>(w[1]);
        call.c = static_cast<uint32_t>(w[2]);
        // In 265 the id is the third word, unlike 264, where it comes first.
        call.name = root_clients_[call.c];
        return 0;
      case kServnotifNextRootClient: {
        // The list is read with a cursor and nothing is removed. With one client of id 1, the
        // first call writes 1 and its name; the second writes id 0 and leaves the name buffer
        // alone.
        if (next_startup_ < startup_.size()) {
          call.name = startup_[next_startup_].name;
          call.a = startup_[next_startup_++].value;
          put_name(w[1], call.name);
        }
        put(w[0], call.a);
        return 0;
      }
      case kServnotifGetAck: {
        const int result = pop_named(acks_, w[0], call);
        if (result == 0) put(w[1], call.a);
        return result;
      }
      case kServnotifGetDeletedRootClient:
        return pop_named(deleted_, w[0], call);
      // Only 269 gets here, because invoke has already refused methods outside the range.
      default:
        return pop_named(freed_, w[0], call);
    }
  }

  // Called with mu_ held, so lines come out in the order of the log.
  static void print(const ServnotifCall& call) {
    const char* name = call.name.c_str();
    const int r = call.result;
    switch (call.method) {
      case kServnotifRegRemote:
        return report("servnotif 257: remote listener of \"%s\": id %u, state 0x%x, transaction %d",
                      name, call.a, call.b, static_cast<int32_t>(call.c));
      case kServnotifRemoteAck:
        return report("servnotif 260: ack of \"%s\", transaction %d", name,
                      static_cast<int32_t>(call.a));
      case kServnotifGetRemoteState:
        return report("servnotif 261: remote change of id %u to 0x%x, transaction %d -> %d", call.a,
                      call.b, static_cast<int32_t>(call.c), r);
      case kServnotifWexEntry:
        return report("servnotif 262: wex entry \"%s\", word %u", name, call.a);
      case kServnotifSendState:
        return report("servnotif 264: root client %u \"%s\" changed to 0x%x", call.a, name, call.b);
      case kServnotifSendRootClientState:
        // The id is printed first although it is the last value of the call, hence c before a and
        // b.
        return report("servnotif 265: root client %u \"%s\" is 0x%x, transaction %d", call.c, name,
                      call.a, static_cast<int32_t>(call.b));
      case kServnotifNextRootClient:
        if (call.a == 0) return report("servnotif 266: no start-up root client left");
        return report("servnotif 266: start-up root client %u \"%s\"", call.a, name);
      case kServnotifGetNewRootClient:
      case kServnotifGetAck:
        return report("servnotif %u: \"%s\", %u -> %d", call.method, name, call.a, r);
      default:
        return report("servnotif %u: \"%s\" -> %d", call.method, name, r);
    }
  }

  static void on_domain_end(void* context, bool, uint32_t) {
    // Runs without mu_, so it touches only the atomic flag and the condition variable. The flag is
    // set first, so a woken task finds it true.
    auto* self = static_cast<ServnotifDriver*>(context);
    self->ended_.store(true);
    self->changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  // All guarded by mu_.
  bool report_ = false;
  bool held_ = false;
  std::string open_name_;
  uint64_t open_length_ = 0;
  std::map<std::string, RemoteService> remotes_;
  std::set<std::string> registered_;  // names with a listener at the root
  uint32_t next_id_ = 1000;
  std::vector<NamedWork> startup_;
  // Index of the next start-up client for 266; a client added after the list ran out is still
  // handed out by the next call.
  size_t next_startup_ = 0;
  std::map<uint32_t, std::string> root_clients_;
  std::deque<RemoteChange> changes_;
  std::deque<NamedWork> new_clients_;
  std::deque<NamedWork> acks_;
  std::deque<NamedWork> deleted_;
  std::deque<NamedWork> freed_;
  std::vector<ServnotifCall> calls_;
  uint32_t waiting_ = 0;
  // Atomic because it is stored without mu_. It is never reset, so a 256 made after the end
  // answers at once.
  std::atomic<bool> ended_{false};
  std::once_flag observer_once_;
};

ServnotifDriver& driver() {
  return internal::immortal<ServnotifDriver>();
}

}  // namespace

void install_servnotif_driver() {
  static std::once_flag once;
  std::call_once(once, [] { register_driver(kServnotifPath, &driver()); });
}

void install_servnotif_tidepool() {
  install_servnotif_driver();
  // Separate from the plain installer's flag, so this set-up still happens when that one ran
  // earlier. Without it, a second call would make 266 hand out id 1 twice.
  static std::once_flag once;
  std::call_once(once, [] {
    driver().set_report(true);
    driver().add_startup("zel/modem/tidepool", 1);
  });
}

void servnotif_set_remote(const std::string& name, uint32_t id, uint32_t state, int32_t txn) {
  driver().set_remote(name, {id, state, txn});
}

void servnotif_add_startup_root_client(const std::string& name, uint32_t id) {
  driver().add_startup(name, id);
}

void servnotif_set_report(bool enabled) {
  driver().set_report(enabled);
}

void servnotif_remote_change(uint32_t id, uint32_t state, int32_t txn) {
  driver().remote_change({id, state, txn});
}

void servnotif_new_root_client(const std::string& name, uint32_t id) {
  driver().new_root_client(name, id);
}

void servnotif_root_ack(const std::string& name, int32_t txn) {
  driver().root_ack(name, txn);
}

void servnotif_delete_root_client(const std::string& name) {
  driver().delete_root_client(name);
}

void servnotif_free_handle(const std::string& name) {
  driver().free_handle(name);
}

void servnotif_hold_work(bool held) {
  driver().hold(held);
}

std::vector<ServnotifCall> servnotif_calls() {
  return driver().calls();
}

std::vector<ServnotifCall> servnotif_calls(uint32_t method) {
  std::vector<ServnotifCall> out;
  // Filters a snapshot, so mu_ is not held during the loop.
  for (const ServnotifCall& call : driver().calls()) {
    if (call.method == method) out.push_back(call);
  }
  return out;
}

std::string servnotif_open_name() {
  return driver().open_name();
}

uint64_t servnotif_open_length() {
  return driver().open_length();
}

bool servnotif_waiting() {
  return driver().waiting();
}

}  // namespace tp::sim
