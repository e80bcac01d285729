// The simulated "/dev/ipc_router": domain ports on node 0, peer ports that
// tests drive, the server table, and the one FIFO the domain's reader drains
// through method 274.
//
// One mutex guards everything.  Records the domain passes are read and
// written in the caller's thread during its method call, as the real driver
// does through its argument words.
#include "platform/rootdomain/ipc_router.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace tp::sim {
namespace {

constexpr uint32_t kMethodOpenPort = 256;
constexpr uint32_t kMethodClosePort = 257;
constexpr uint32_t kMethodSend = 258;
constexpr uint32_t kMethodConfirmRx = 259;
constexpr uint32_t kMethodRegisterServer = 260;
constexpr uint32_t kMethodUnregisterServer = 261;
constexpr uint32_t kMethodLookup = 262;
constexpr uint32_t kMethodSetPortOption = 267;
constexpr uint32_t kMethodRead = 274;

// Modes of method 274: the first takes the next item off the FIFO, the second fetches the bytes of
// the message announced before.
constexpr uint32_t kReadAnnounce = 2;
constexpr uint32_t kReadCopy = 0;

constexpr uint8_t kEventNewServer = 1;
constexpr uint8_t kEventServerGone = 2;
constexpr uint8_t kEventClientGone = 3;
constexpr uint8_t kEventResumeTx = 4;
constexpr uint8_t kEventPortClosed = 5;

// Copies the record out with memcpy, so the address in the word needs no particular alignment.
template <typename T>
T read_record(dak_word word) {
  T value{};
  std::memcpy(&value, reinterpret_cast<const void*>(word), sizeof value);
  return value;
}

// Keeps the low 32 bits, the width of the keys in ports_.
uint32_t port_word(dak_word word) {
  return static_cast<uint32_t>(word);
}

IpcRouterEventRecord event_with_address(uint8_t type, IpcRouterAddress address) {
  IpcRouterEventRecord event{};
  event.type = type;
  event.info.address = address;
  return event;
}

IpcRouterEventRecord event_with_server(uint8_t type, const IpcRouterServer& server) {
  IpcRouterEventRecord event{};
  event.type = type;
  event.info.server = server;
  return event;
}

}  // namespace

// Hands out the group and its two signals, index 0 for messages and index 1 for events, as
// raise_locked picks them. They are created once, so later opens receive the same handles.
int IpcRouterDriver::open(std::string_view /*path*/, std::span<const dak_word> extra) {
  if (extra.size() < 3 || extra[0] == 0 || extra[1] == 0 || extra[2] == 0) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  if (group_ < 0) {
    group_ = create_signal_group();
    signals_[0] = create_signal(group_);
    signals_[1] = create_signal(group_);
  }
  *word_pointer<int>(extra[0]) = group_;
  *word_pointer<int>(extra[1]) = signals_[0];
  *word_pointer<int>(extra[2]) = signals_[1];
  return 0;
}

// The lock is not taken for the whole switch because open_port, send, server_call, lookup_call and
// read each take it themselves. Cases handled in place lock only after their argument words are
// checked.
int IpcRouterDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  switch (method) {
    case kMethodOpenPort:
      return open_port(words);
    case kMethodClosePort: {
      if (words.empty()) return kIpcRouterBadArgument;
      std::lock_guard lock(mu_);
      return close_port_locked(port_word(words[0]));
    }
    case kMethodSend:
      return send(words);
    case kMethodConfirmRx: {
      if (words.size() < 2 || words[1] == 0) return kIpcRouterBadArgument;
      std::lock_guard lock(mu_);
      if (live_port_locked(words[0]) == nullptr) return kIpcRouterBadArgument;
      auto it = peers_.find(read_record<IpcRouterAddress>(words[1]));
      // An address that is no known peer is not an error: the call still answers 0 and nothing is
      // counted.
      if (it != peers_.end()) ++it->second.confirmations;
      return 0;
    }
    case kMethodRegisterServer:
    case kMethodUnregisterServer:
      return server_call(method, words);
    case kMethodLookup:
      return lookup_call(words);
    case kMethodSetPortOption: {
      if (words.size() < 2 || words[1] == 0) return kIpcRouterBadArgument;
      std::lock_guard lock(mu_);
      Port* port = live_port_locked(words[0]);
      if (port == nullptr) return kIpcRouterBadArgument;
      const auto* record = reinterpret_cast<const uint32_t*>(words[1]);
      // Each call overwrites the flag, so it tells about the last option record only.
      port->info.option_record_seen = record[0] == 1 && record[1] == 7;
      return 0;
    }
    case kMethodRead:
      return read(words);
    default:
      return DAK_ERR_NO_METHOD;
  }
}

// Closed ports stay in ports_, so finding an entry is not enough to call it live. The pointer
// returned may be used only while mu_ is held.
IpcRouterDriver::Port* IpcRouterDriver::live_port_locked(dak_word word) {
  auto it = ports_.find(port_word(word));
  return it == ports_.end() || it->second.info.closed ? nullptr : &it->second;
}

int IpcRouterDriver::open_port(std::span<const dak_word> words) {
  // cookie, option word, port option record or 0, port record
  if (words.size() < 4 || words[3] == 0) return kIpcRouterBadArgument;
  std::lock_guard lock(mu_);
  // The counter only moves forward, so closing a port does not free its number for the next one.
  const uint32_t id = next_port_++;
  Port port{};
  port.info.address = {kIpcRouterLocalNode, id};
  port.info.option_word = static_cast<uint32_t>(words[1]);
  if (words[2] != 0) port.info.port_options = read_record<IpcRouterPortOptions>(words[2]);
  port.cookie = words[0];
  ports_[id] = port;
  // The port record receives the number as a signed 32-bit value.
  const auto assigned = static_cast<int32_t>(id);
  std::memcpy(reinterpret_cast<void*>(words[3]), &assigned, sizeof assigned);
  return 0;
}

// Requires mu_ held. The entry is marked closed but kept, because read still needs its cookie to
// deliver the final event. Answers kIpcRouterBadArgument for an unknown or already closed port, so
// the closing steps run once per port.
int IpcRouterDriver::close_port_locked(uint32_t id) {
  auto it = ports_.find(id);
  if (it == ports_.end() || it->second.info.closed) return kIpcRouterBadArgument;
  // Must come before the broadcasts below: they skip closed ports, so this port gets no server
  // events after its queue is purged.
  it->second.info.closed = true;
  std::erase_if(items_, [&](const Item& item) { return item.port == id; });
  // A message announced but not yet copied is dropped too; otherwise the reader could still fetch
  // bytes for the closed port.
  if (announced_ && announced_->port == id) announced_.reset();
  std::vector<IpcRouterServer> gone;
  std::erase_if(servers_, [&](const IpcRouterServer& s) {
    if (s.node != kIpcRouterLocalNode || s.port != id) return false;
    gone.push_back(s);
    return true;
  });
  for (const IpcRouterServer& s : gone) broadcast_event_locked(event_with_server(kEventServerGone, s));
  // Queued directly, since broadcast_event_locked would skip the closed port. It follows the
  // purge, so it is the one item left for this port.
  Item closed{};
  closed.port = id;
  closed.is_event = true;
  closed.event.type = kEventPortClosed;
  queue_locked(std::move(closed));
  return 0;
}

// A null buffer is accepted only with length 0, which sends an empty datagram.
int IpcRouterDriver::send(std::span<const dak_word> words) {
  // port, destination, buffer, length, flag
  if (words.size() < 5 || words[1] == 0 || (words[2] == 0 && words[3] != 0)) {
    return kIpcRouterBadArgument;
  }
  std::unique_lock lock(mu_);
  const Port* port = live_port_locked(words[0]);
  if (port == nullptr) return kIpcRouterBadArgument;
  const auto* bytes = reinterpret_cast<const uint8_t*>(words[2]);
  bool mail = false;
  const int result =
      deliver_locked(port->info.address, read_record<IpcRouterAddress>(words[1]),
                     std::vector<uint8_t>(bytes, bytes + words[3]), false, port->info.address.port,
                     &mail);
  // Released before the notify so that a woken peer_receive can take the lock at once.
  lock.unlock();
  if (mail) mail_.notify_all();
  return result;
}

// Requires mu_ held. Peers are looked up first, then live domain ports; any other destination
// answers kIpcRouterGone. Sets *mail only when a peer's inbox received the datagram, and leaves
// the mail_ notification to the caller, after it unlocks. A datagram for a domain port is
// announced by queue_locked instead.
int IpcRouterDriver::deliver_locked(IpcRouterAddress from, IpcRouterAddress to,
                                    std::vector<uint8_t> bytes, bool confirm,
                                    uint32_t refused_port, bool* mail) {
  // The describer runs with mu_ held, so it must not call back into the driver. Datagrams are
  // traced before the destination is checked, so refused ones show up as well.
  if (describe_ != nullptr) {
    report("datagram %u:0x%x -> %u:0x%x, %zu bytes: %s", from.node, from.port, to.node, to.port,
           bytes.size(), describe_(bytes).c_str());
  }
  if (auto peer = peers_.find(to); peer != peers_.end()) {
    if (peer->second.closed) return kIpcRouterGone;
    if (peer->second.held) {
      // Remembers which domain port was refused, so that peer_hold can send it a resume event on
      // release. Senders on other nodes are not recorded, as those events go to domain ports only.
      if (from.node == kIpcRouterLocalNode) peer->second.refused.insert(refused_port);
      return kIpcRouterFlowControl;
    }
    peer->second.inbox.push_back({from, std::move(bytes)});
    *mail = true;
    return 0;
  }
  if (to.node != kIpcRouterLocalNode || live_port_locked(to.port) == nullptr) return kIpcRouterGone;
  Item item{};
  item.port = to.port;
  item.from = from;
  item.bytes = std::move(bytes);
  item.confirm = confirm;
  queue_locked(std::move(item));
  return 0;
}

// Registers or unregisters a server at the calling port's own address; the record supplies just
// the service and the instance.
int IpcRouterDriver::server_call(uint32_t method, std::span<const dak_word> words) {
  if (words.size() < 2 || words[1] == 0) return kIpcRouterBadArgument;
  std::lock_guard lock(mu_);
  const Port* port = live_port_locked(words[0]);
  if (port == nullptr) return kIpcRouterBadArgument;
  const auto* key = reinterpret_cast<const uint32_t*>(words[1]);
  const IpcRouterServer server{key[0], key[1], kIpcRouterLocalNode, port->info.address.port};
  if (method == kMethodRegisterServer) {
    // Duplicates are kept: registering the same pair twice adds two entries, and each unregister
    // call removes one of them.
    servers_.push_back(server);
    broadcast_event_locked(event_with_server(kEventNewServer, server));
    return 0;
  }
  auto it = std::find(servers_.begin(), servers_.end(), server);
  if (it == servers_.end()) return kIpcRouterBadArgument;
  servers_.erase(it);
  broadcast_event_locked(event_with_server(kEventServerGone, server));
  return 0;
}

// The port word is not checked. The table is read through lookup, which takes mu_ itself, so the
// lock must not be held before that call.
int IpcRouterDriver::lookup_call(std::span<const dak_word> words) {
  // port or -1, key, servers or 0, count or 0, total, mask
  if (words.size() < 6 || words[1] == 0 || words[4] == 0) return kIpcRouterBadArgument;
  const auto* key = reinterpret_cast<const uint32_t*>(words[1]);
  const std::vector<IpcRouterServer> found =
      lookup(key[0], key[1], static_cast<uint32_t>(words[5]));
  auto* count = word_pointer<uint32_t>(words[3]);
  if (words[2] != 0 && count != nullptr) {
    // The count is the buffer's capacity on entry and the number written on return. With a count
    // of 2 and three matches, two servers are copied, the count stays 2 and the total reads 3.
    const size_t written = std::min<size_t>(*count, found.size());
    std::memcpy(reinterpret_cast<void*>(words[2]), found.data(), written * sizeof(IpcRouterServer));
    *count = static_cast<uint32_t>(written);
    std::lock_guard lock(mu_);
    // The forged value replaces only the reported count, after the copy, and is used up here. A
    // call without a server buffer leaves it armed.
    if (forged_lookup_count_) *count = *std::exchange(forged_lookup_count_, std::nullopt);
  }
  *word_pointer<uint32_t>(words[4]) = static_cast<uint32_t>(found.size());
  return 0;
}

// Answers 1 when an item was delivered and 0 when there was none. An event is complete in one
// call. A message takes two: an announce call reports sender and length and parks it in
// announced_, then a copy call fetches its bytes. At most one message is parked at a time.
int IpcRouterDriver::read(std::span<const dak_word> words) {
  // event flag, event record, message record, port cookie, mode
  if (words.size() < 5 || words[0] == 0 || words[1] == 0 || words[2] == 0 || words[3] == 0) {
    return kIpcRouterBadArgument;
  }
  std::lock_guard lock(mu_);
  auto* record = word_pointer<IpcRouterMessageRecord>(words[2]);
  std::optional<Item> item;
  uint32_t length = 0;
  // Without its parked message the copy call falls through to the other branch, where it returns a
  // waiting event or 0.
  if (words[4] == kReadCopy && lose_next_copy_) {
    lose_next_copy_ = false;
    announced_.reset();
  }
  if (words[4] == kReadCopy && announced_) {
    item = std::move(announced_);
    // Moving from an optional leaves it engaged, so without the reset the emptied message would
    // still count as announced.
    announced_.reset();
    // A 100-byte message read into a 64-byte buffer copies 64 bytes but still reports 100, so the
    // reader can see that it was cut.
    const size_t copied = std::min<size_t>(item->bytes.size(), record->buffer_size);
    if (record->buffer != 0) std::memcpy(reinterpret_cast<void*>(record->buffer), item->bytes.data(), copied);
    length = forged_copy_length_.value_or(static_cast<uint32_t>(item->bytes.size()));
    forged_copy_length_.reset();
  } else {
    // A new announce call gives up a message that was announced but never copied, together with
    // the copy length forged for it.
    if (words[4] == kReadAnnounce) {
      announced_.reset();
      forged_copy_length_.reset();
    }
    // Outside announce mode only an event may be taken. A message at the front stays queued and
    // the call answers 0, so it is not consumed before being announced.
    const bool take = !items_.empty() && (words[4] == kReadAnnounce || items_.front().is_event);
    if (!take) {
      // announced_ may have been cleared above, which can be the last thing wait_until_drained was
      // waiting for.
      changed_.notify_all();
      return 0;
    }
    item = std::move(items_.front());
    items_.pop_front();
    if (!item->is_event) {
      length = static_cast<uint32_t>(item->bytes.size());
      // The first forged length is reported now; the second is kept for the copy call of this same
      // message.
      if (forged_lengths_) {
        length = forged_lengths_->first;
        forged_copy_length_ = forged_lengths_->second;
        forged_lengths_.reset();
      }
      // Copied rather than moved, because item still supplies the sender, the confirm flag and the
      // port below.
      announced_ = item;
    }
  }
  *word_pointer<uint32_t>(words[0]) = item->is_event ? 1 : 0;
  if (item->is_event) {
    *word_pointer<IpcRouterEventRecord>(words[1]) = item->event;
  } else {
    // The buffer address and its size are left as the caller set them.
    record->sender = item->from;
    record->confirm = item->confirm ? 1 : 0;
    record->length = length;
  }
  // Finds closed ports too, so the port-closed event carries the right cookie. An item injected
  // for a port that never existed gets cookie 0.
  const auto owner = ports_.find(item->port);
  dak_word cookie = owner != ports_.end() ? owner->second.cookie : 0;
  if (forged_cookie_) cookie = *forged_cookie_;
  // A forged message keeps its cookie from announcement to copy.
  if (item->is_event || words[4] == kReadCopy) forged_cookie_.reset();
  *word_pointer<dak_word>(words[3]) = cookie;
  changed_.notify_all();
  return 1;
}

// Requires mu_ held. The kind is noted first because the item is moved into the queue before the
// signal is raised.
void IpcRouterDriver::queue_locked(Item item) {
  const bool event = item.is_event;
  items_.push_back(std::move(item));
  raise_locked(event);
  changed_.notify_all();
}

// Requires mu_ held. Queues one copy of the event for each open domain port; peers receive none.
void IpcRouterDriver::broadcast_event_locked(const IpcRouterEventRecord& event) {
  for (const auto& [id, port] : ports_) {
    if (port.info.closed) continue;
    Item item{};
    item.port = id;
    item.is_event = true;
    item.event = event;
    queue_locked(std::move(item));
  }
  changed_.notify_all();  // server waits see announcements even with no domain port
}

// Requires mu_ held. Skips the signal while signals are held or the handle is negative; the queued
// item stays, and hold_signals raises for it on release.
void IpcRouterDriver::raise_locked(bool event) {
  const int signal = signals_[event ? 1 : 0];
  if (!signals_held_ && signal >= 0) raise_signal(signal);
}

// One port counter serves all nodes, so two peers on the same node still get different addresses.
IpcRouterAddress IpcRouterDriver::add_peer(uint32_t node) {
  std::lock_guard lock(mu_);
  const IpcRouterAddress address{node, next_peer_port_++};
  peers_[address] = Peer{};
  return address;
}

// The destination may be a domain port or another peer. The refused port passed on is 0, as no
// domain port is sending.
int IpcRouterDriver::peer_send(IpcRouterAddress peer, IpcRouterAddress to,
                               std::span<const uint8_t> bytes, bool confirm) {
  std::unique_lock lock(mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.closed) return kIpcRouterBadArgument;
  bool mail = false;
  const int result =
      deliver_locked(peer, to, std::vector<uint8_t>(bytes.begin(), bytes.end()), confirm, 0, &mail);
  lock.unlock();
  if (mail) mail_.notify_all();
  return result;
}

// Waits until the inbox has mail or the time runs out. The peer is looked up again after the wait,
// since the lock was released meanwhile. Closing the peer empties its inbox without waking anyone
// here, so such a wait lasts until its timeout.
std::optional<IpcRouterReceived> IpcRouterDriver::peer_receive(IpcRouterAddress peer,
                                                               uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  auto has_mail = [&] { return !peers_[peer].inbox.empty(); };
  if (!mail_.wait_for(lock, std::chrono::milliseconds(timeout_ms), has_mail)) return std::nullopt;
  IpcRouterReceived received = std::move(peers_[peer].inbox.front());
  peers_[peer].inbox.pop_front();
  return received;
}

// Pass an address from add_peer: the lookup makes an entry for one that is not yet known.
size_t IpcRouterDriver::peer_pending(IpcRouterAddress peer) {
  std::lock_guard lock(mu_);
  return peers_[peer].inbox.size();
}

// While held, the peer refuses datagrams with kIpcRouterFlowControl. On release, each refused port
// that is still open gets a resume event: if ports 5 and 6 were refused and 6 has closed since,
// only 5 is told.
void IpcRouterDriver::peer_hold(IpcRouterAddress peer, bool held) {
  std::lock_guard lock(mu_);
  Peer& p = peers_[peer];
  p.held = held;
  if (held) return;
  for (uint32_t port : p.refused) {
    if (live_port_locked(port) == nullptr) continue;
    Item item{};
    item.port = port;
    item.is_event = true;
    item.event = event_with_address(kEventResumeTx, peer);
    queue_locked(std::move(item));
  }
  // Cleared so that a later hold and release tells only the ports refused during that hold.
  p.refused.clear();
}

// The entry stays, marked closed, so later sends to it answer kIpcRouterGone. Domain ports first
// see its servers go, then the client-gone event. Messages it already sent remain queued.
void IpcRouterDriver::peer_close(IpcRouterAddress peer) {
  std::lock_guard lock(mu_);
  Peer& p = peers_[peer];
  p.closed = true;
  p.inbox.clear();
  std::vector<IpcRouterServer> gone;
  std::erase_if(servers_, [&](const IpcRouterServer& s) {
    if (s.node != peer.node || s.port != peer.port) return false;
    gone.push_back(s);
    return true;
  });
  for (const IpcRouterServer& s : gone)
    broadcast_event_locked(event_with_server(kEventServerGone, s));
  broadcast_event_locked(event_with_address(kEventClientGone, peer));
}

void IpcRouterDriver::peer_register_server(IpcRouterAddress peer, uint32_t service,
                                           uint32_t instance) {
  std::lock_guard lock(mu_);
  const IpcRouterServer server{service, instance, peer.node, peer.port};
  servers_.push_back(server);
  broadcast_event_locked(event_with_server(kEventNewServer, server));
}

void IpcRouterDriver::peer_unregister_server(IpcRouterAddress peer, uint32_t service,
                                             uint32_t instance) {
  std::lock_guard lock(mu_);
  const IpcRouterServer server{service, instance, peer.node, peer.port};
  // Removes every duplicate of the entry at once and sends a single event; if nothing matched, no
  // event goes out.
  if (std::erase(servers_, server) != 0) {
    broadcast_event_locked(event_with_server(kEventServerGone, server));
  }
}

uint32_t IpcRouterDriver::confirmations(IpcRouterAddress peer) {
  std::lock_guard lock(mu_);
  return peers_[peer].confirmations;
}

std::vector<IpcRouterServer> IpcRouterDriver::lookup(uint32_t service, uint32_t instance,
                                                     uint32_t mask) {
  std::lock_guard lock(mu_);
  return lookup_locked(service, instance, mask);
}

// The predicate stores its result in found. It is evaluated once more at the timeout, so found
// then reflects the table at that moment. With several matches the earliest registered one is
// returned.
std::optional<IpcRouterServer> IpcRouterDriver::wait_for_server(uint32_t service,
                                                                uint32_t instance, uint32_t mask,
                                                                uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  std::vector<IpcRouterServer> found;
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    found = lookup_locked(service, instance, mask);
    return !found.empty();
  });
  if (found.empty()) return std::nullopt;
  return found.front();
}

// A null describer turns the trace off.
void IpcRouterDriver::trace_datagrams(IpcRouterDatagramDescriber describe) {
  std::lock_guard lock(mu_);
  describe_ = describe;
}

// Only instance bits set in the mask are compared: with mask 0xFF, a request for 0x02 matches
// instance 0x0102, and mask 0 matches any instance. Results keep registration order.
std::vector<IpcRouterServer> IpcRouterDriver::lookup_locked(uint32_t service, uint32_t instance,
                                                            uint32_t mask) const {
  std::vector<IpcRouterServer> found;
  for (const IpcRouterServer& s : servers_) {
    if (s.service == service && (s.instance & mask) == (instance & mask)) found.push_back(s);
  }
  return found;
}

// Returns copies, closed ports included, so a test can still inspect a port after it closed.
std::vector<IpcRouterPortInfo> IpcRouterDriver::domain_ports() {
  std::lock_guard lock(mu_);
  std::vector<IpcRouterPortInfo> infos;
  for (const auto& [id, port] : ports_) infos.push_back(port.info);
  return infos;
}

// The result is dropped: closing an unknown or already closed port changes nothing.
void IpcRouterDriver::close_domain_port(uint32_t port) {
  std::lock_guard lock(mu_);
  close_port_locked(port);
}

void IpcRouterDriver::inject_event(uint32_t port, const IpcRouterEventRecord& event) {
  std::lock_guard lock(mu_);
  Item item{};
  item.port = port;
  item.is_event = true;
  item.event = event;
  queue_locked(std::move(item));
}

// Bypasses deliver_locked, so neither the sender nor the port is checked and nothing is traced.
void IpcRouterDriver::inject_message(uint32_t port, IpcRouterAddress from,
                                     std::vector<uint8_t> bytes, bool confirm) {
  std::lock_guard lock(mu_);
  Item item{};
  item.port = port;
  item.from = from;
  item.bytes = std::move(bytes);
  item.confirm = confirm;
  queue_locked(std::move(item));
}

// The cookie lasts until the next event is read or the next message is copied, so both reads of
// one message see it.
void IpcRouterDriver::forge_next_cookie(dak_word cookie) {
  std::lock_guard lock(mu_);
  forged_cookie_ = cookie;
}

void IpcRouterDriver::forge_next_lookup_count(uint32_t count) {
  std::lock_guard lock(mu_);
  forged_lookup_count_ = count;
}

// Taken up by the next message announced; events leave the pair armed.
void IpcRouterDriver::forge_next_lengths(uint32_t announced, uint32_t copied) {
  std::lock_guard lock(mu_);
  forged_lengths_ = std::make_pair(announced, copied);
}

void IpcRouterDriver::lose_next_copy() {
  std::lock_guard lock(mu_);
  lose_next_copy_ = true;
}

// Items queued during a hold raised nothing, so the release raises both signals without checking
// which kinds are waiting. A reader woken for a kind that is absent simply finds nothing of it.
void IpcRouterDriver::hold_signals(bool held) {
  std::lock_guard lock(mu_);
  signals_held_ = held;
  if (!held && !items_.empty()) {
    raise_locked(false);
    raise_locked(true);
  }
}

// A message announced but not yet copied still counts as pending, so an empty FIFO alone does not
// end the wait. Returns false when the time runs out first.
bool IpcRouterDriver::wait_until_drained(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return items_.empty() && !announced_; });
}

// Allocated once and never deleted, so it stays usable by threads that still run while the process
// exits.
IpcRouterDriver& ipc_router_driver() {
  static auto* driver = new IpcRouterDriver();
  return *driver;
}

void install_ipc_router_driver() {
  static const bool installed = [] {
    register_driver(kIpcRouterPath, &ipc_router_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
