// An in-process service transport for the service framework's tests.
//
// Shaped like a real service transport: one port per registered service,
// 8-byte client addresses {node, port}; what arrives (requests, client-gone
// and resume events) is queued by the "reader" side on any thread, which
// wakes the service task, and handed to the framework on the service task
// in handle_event.  Sending delivers at once unless the client is blocked or
// has messages waiting; then the message waits, within the service's
// per-client limits (messages with WESV_SEND_MSG_LIMIT, bytes with
// WESV_SEND_BYTE_LIMIT), or is refused with WESV_ERR_LIMIT and the client
// marked for a resume event once its queue drains.  A request the framework
// defers stays at the head of the queue until resolved.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/ipc.h"

namespace tp::wesvtest {

// A client address; its 8 bytes in memory are what the framework keeps
// and compares.
struct Addr {
  uint32_t node;
  uint32_t port;

  auto operator<=>(const Addr&) const = default;
};

struct Sent {
  Addr to;
  std::vector<uint8_t> bytes;
  uint32_t flags;
};

class TestPort {
 public:
  TestPort(wesv_xport_handle* handle, const wex_os_params* os_params, uint32_t max_msg_len,
           const wesv_xport_options* options);

  // Reader side, any thread: queue work and wake the service task.
  void receive(Addr from, std::vector<uint8_t> msg);
  void client_gone(Addr who);

  // While |who| is blocked its messages wait; unblocking delivers them and,
  // when one was refused meanwhile, queues a resume event.
  void block(Addr who);
  void unblock(Addr who);
  // The next send fails with |result| and delivers nothing.
  void fail_next_send(uint32_t result);
  // Tells the framework the port has closed (what the transport does once
  // its close has completed).
  void report_closed();

  std::vector<Sent> sent() const;
  // Clears the record of what was sent.
  void forget_sent();
  size_t waiting(Addr who) const;
  // Waits (real time, bounded) until |count| messages were sent; for tests
  // with a real service task.
  bool wait_for_sent(size_t count) const;
  bool close_requested() const;

  // What the framework gave the port.
  wesv_xport_handle* const handle;
  const wex_os_params os_params;
  const uint32_t max_msg_len;
  const wesv_xport_options options;
  std::vector<std::pair<uint32_t, uint32_t>> announced;  // {service id, instance word}
  uint32_t register_result = 0;  // what announcing answers

  // Operations, as the ops table calls them.
  void handle_event();
  uint32_t send(const void* addr, const void* msg, uint32_t len, uint32_t flags);
  void resolve_deferred(uint32_t accept);
  void close();

 private:
  enum class Kind { kRequest, kClientGone, kResume };
  struct Work {
    Kind kind;
    Addr from;
    std::vector<uint8_t> msg;
    bool deferred = false;
  };
  struct Waiting {
    bool blocked = false;
    bool resume_needed = false;
    std::deque<Sent> msgs;
    size_t bytes = 0;
  };

  void queue(Work work);
  bool within_limits(const Waiting& w, uint32_t len, uint32_t flags) const;
  void flush_locked(Waiting& w);  // mu_ held
  void wake();

  mutable std::mutex mu_;
  mutable std::condition_variable sent_changed_;
  std::deque<Work> queue_;            // guarded by mu_
  std::map<Addr, Waiting> waiting_;   // guarded by mu_
  std::vector<Sent> sent_;            // guarded by mu_
  uint32_t fail_next_ = 0;            // guarded by mu_
  bool close_requested_ = false;      // guarded by mu_
};

class TestTransport {
 public:
  // |can_resolve|: offer the resolve operation that deferred connects need.
  explicit TestTransport(bool can_resolve = true);

  // Registers the transport with the framework (once per transport).
  void install();
  // The port of the latest registration, or null.
  TestPort* last_port();

  // Opens fail while set; announcements answer this.
  bool fail_open = false;
  uint32_t register_result = 0;

  static void* open(void* data, wesv_xport_handle* handle, const wex_os_params* os_params,
                    uint32_t max_msg_len, const wesv_xport_options* options);

 private:
  const wesv_xport_ops* ops_;
  std::mutex mu_;
  std::vector<std::unique_ptr<TestPort>> ports_;  // guarded by mu_
};

// The transport most tests share: installed on first use, once per process.
TestTransport& shared_transport();

}  // namespace tp::wesvtest
