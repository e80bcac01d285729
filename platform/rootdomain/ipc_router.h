// The root domain's IPC router, "/dev/ipc_router", as the stand-in plays it.
//
// The domain's ports live on node 0; tests add peer ports on other nodes and
// act as remote processors through them: send to a domain port, receive what
// the domain sends, hold a peer's flow control and resume it, close a peer
// (the domain hears "client gone"), close a domain port from the router side.
//
// Everything for the domain's ports waits in one FIFO per open of the
// device; the driver raises the open's first signal for messages and the
// second for events, and never calls domain code.
//
// Methods (port ids are i32 words; addresses and keys travel by pointer):
//   open      out words: signal group, message signal, event signal
//   256 cookie, option word, port option record* or 0, port record*
//             assign a port id on node 0 and write it into the record's
//             first field (i32); the cookie is what 274 hands back
//   257 port  close: withdraw its servers, drop what waits for it, queue
//             event 5 as its last item
//   258 port, addr*, buf, len, flag
//             0 delivered, 8 the destination holds flow control (event 4
//             for it follows on resume), 11 the destination is gone
//   259 port, addr*       confirm receipt of a message from addr
//   260/261 port, key*    announce / withdraw {service, instance, node 0,
//                         port}; event 1 / 2 to every domain port
//   262 port or -1, key*, servers* or 0, count* or 0, total*, mask
//   267 port, option record*   recorded
//   274 flag*, event record*, message record*, port cookie*, mode
//             mode 2 announces the next item (an event is taken; a message
//             is announced with its sender and length and dropped at the
//             next announcement unless copied); mode 0 copies the announced
//             message (at most the buffer's size) or, when none is
//             announced, hands out an event at the head
// Statuses: kIpcRouterBadArgument for unknown ports and bad arguments.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kIpcRouterPath[] = "/dev/ipc_router";
inline constexpr uint32_t kIpcRouterLocalNode = 0;

inline constexpr int kIpcRouterFlowControl = 8;
inline constexpr int kIpcRouterGone = 11;
inline constexpr int kIpcRouterBadArgument = 22;

// The driver's view of the records the domain passes (little-endian host;
// the domain's client checks its own records against these).
struct IpcRouterAddress {
  uint32_t node;
  uint32_t port;
  auto operator<=>(const IpcRouterAddress&) const = default;
};
struct IpcRouterServer {
  uint32_t service;
  uint32_t instance;
  uint32_t node;
  uint32_t port;
  auto operator<=>(const IpcRouterServer&) const = default;
};
struct IpcRouterMessageRecord {
  dak_word buffer;
  uint32_t buffer_size;
  IpcRouterAddress sender;
  uint8_t confirm;
  uint32_t length;
};
struct IpcRouterEventRecord {
  uint8_t type;
  union {
    IpcRouterServer server;
    IpcRouterAddress address;
    uint8_t bytes[16];
  } info;
};
struct IpcRouterPortOptions {
  uint32_t kind;
  uint64_t option;
};

struct IpcRouterReceived {
  IpcRouterAddress from;
  std::vector<uint8_t> bytes;
};

// What the driver knows of a domain port.
struct IpcRouterPortInfo {
  IpcRouterAddress address;
  uint32_t option_word;
  std::optional<IpcRouterPortOptions> port_options;  // the 256 record, when given
  bool option_record_seen;                           // method 267 came
  bool closed;
};

// Describes a datagram's bytes for the trace; the driver knows no message
// format, the start code does.
using IpcRouterDatagramDescriber = std::string (*)(std::span<const uint8_t> bytes);

class IpcRouterDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- peers: ports on remote nodes that tests drive
  IpcRouterAddress add_peer(uint32_t node);
  // Sends from a peer; |confirm| asks the domain to confirm receipt.
  // Returns 0, kIpcRouterGone or kIpcRouterBadArgument.
  int peer_send(IpcRouterAddress peer, IpcRouterAddress to, std::span<const uint8_t> bytes,
                bool confirm = true);
  // The next message for the peer, waiting (real time) up to |timeout_ms|.
  std::optional<IpcRouterReceived> peer_receive(IpcRouterAddress peer, uint32_t timeout_ms = 20000);
  // Messages that reached the peer and were not received yet.
  size_t peer_pending(IpcRouterAddress peer);
  // While held, sends to the peer answer 8; the release sends event 4 to
  // every domain port that was refused meanwhile.
  void peer_hold(IpcRouterAddress peer, bool held);
  // The peer goes: its servers are withdrawn (event 2 each), event 3 to
  // every domain port; sends to it answer 11.
  void peer_close(IpcRouterAddress peer);
  // The peer announces (withdraws) a server {service, instance} at its
  // address: event 1 (2) to every domain port.
  void peer_register_server(IpcRouterAddress peer, uint32_t service, uint32_t instance);
  void peer_unregister_server(IpcRouterAddress peer, uint32_t service, uint32_t instance);
  // Confirmations the domain gave for messages of the peer.
  uint32_t confirmations(IpcRouterAddress peer);
  std::vector<IpcRouterServer> lookup(uint32_t service, uint32_t instance, uint32_t mask);
  // Waits (real time) up to |timeout_ms| until a server matches the lookup;
  // returns the first match.
  std::optional<IpcRouterServer> wait_for_server(uint32_t service, uint32_t instance,
                                                 uint32_t mask, uint32_t timeout_ms = 20000);

  // With a describer set, every datagram sent (by a domain port or a peer,
  // delivered or refused) is reported as "datagram N:P -> N:P, L bytes: <description>"; null stops
  // it.  The describer runs under the driver's lock and must not call it.
  void trace_datagrams(IpcRouterDatagramDescriber describe);

  // ---- the domain's ports
  std::vector<IpcRouterPortInfo> domain_ports();
  // Closes a domain port from the router side (as method 257 does).
  void close_domain_port(uint32_t port);
  // Queues a raw event or message for a domain port.
  void inject_event(uint32_t port, const IpcRouterEventRecord& event);
  void inject_message(uint32_t port, IpcRouterAddress from, std::vector<uint8_t> bytes,
                      bool confirm);
  // Hands the domain this cookie with its next item (a message's announcement
  // and copy both).
  void forge_next_cookie(dak_word cookie);
  // The next message is announced with |announced| bytes and its copy
  // reports |copied| bytes.
  void forge_next_lengths(uint32_t announced, uint32_t copied);
  // The next lookup with room reports |count| records written, whatever the
  // room and the servers found (the records written stay within both).
  void forge_next_lookup_count(uint32_t count);
  // The next copy finds its message gone (as when its sender vanished).
  void lose_next_copy();
  // While held, no signal is raised: a test drains with the client's read.
  void hold_signals(bool held);
  // Waits (real time) until the domain has taken every item.
  bool wait_until_drained(uint32_t timeout_ms = 20000);

 private:
  struct Item {
    uint32_t port;
    bool is_event;
    IpcRouterEventRecord event;
    IpcRouterAddress from;
    std::vector<uint8_t> bytes;
    bool confirm;
  };
  struct Port {
    IpcRouterPortInfo info;
    dak_word cookie;
  };
  struct Peer {
    std::deque<IpcRouterReceived> inbox;
    bool held = false;
    bool closed = false;
    std::set<uint32_t> refused;  // domain ports to tell on release
    uint32_t confirmations = 0;
  };

  int open_port(std::span<const dak_word> words);
  int close_port_locked(uint32_t port);
  int send(std::span<const dak_word> words);
  // Sets *mail when a peer's inbox took the message: the caller wakes its
  // receiver once the lock is released, so it does not wake into the lock.
  int deliver_locked(IpcRouterAddress from, IpcRouterAddress to, std::vector<uint8_t> bytes,
                     bool confirm, uint32_t refused_port, bool* mail);
  int server_call(uint32_t method, std::span<const dak_word> words);
  int lookup_call(std::span<const dak_word> words);
  int read(std::span<const dak_word> words);
  void queue_locked(Item item);
  void broadcast_event_locked(const IpcRouterEventRecord& event);
  void raise_locked(bool event);
  Port* live_port_locked(dak_word word);
  std::vector<IpcRouterServer> lookup_locked(uint32_t service, uint32_t instance,
                                             uint32_t mask) const;

  std::mutex mu_;
  std::condition_variable changed_;
  // Only a peer's new message: receivers sleep through the domain's reads.
  std::condition_variable mail_;
  int group_ = -1;                       // guarded by mu_
  int signals_[2] = {-1, -1};            // guarded by mu_
  bool signals_held_ = false;            // guarded by mu_
  uint32_t next_port_ = 0x4000;          // guarded by mu_
  std::map<uint32_t, Port> ports_;       // guarded by mu_
  std::map<IpcRouterAddress, Peer> peers_;  // guarded by mu_
  std::vector<IpcRouterServer> servers_;    // guarded by mu_
  std::deque<Item> items_;                  // guarded by mu_
  std::optional<Item> announced_;           // guarded by mu_
  std::optional<dak_word> forged_cookie_;   // guarded by mu_
  std::optional<std::pair<uint32_t, uint32_t>> forged_lengths_;  // guarded by mu_
  std::optional<uint32_t> forged_copy_length_;  // of the announced message; guarded by mu_
  bool lose_next_copy_ = false;             // guarded by mu_
  std::optional<uint32_t> forged_lookup_count_;  // guarded by mu_
  uint32_t next_peer_port_ = 0x100;         // guarded by mu_
  IpcRouterDatagramDescriber describe_ = nullptr;  // guarded by mu_
};

// The driver, made on first use and never destroyed (the reader thread may
// be blocked on its signals when the process ends).
IpcRouterDriver& ipc_router_driver();
// Registers the driver under "/dev/ipc_router" (once; later calls do nothing).
void install_ipc_router_driver();

}  // namespace tp::sim
