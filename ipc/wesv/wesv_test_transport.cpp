// The in-process service transport of the service framework's tests.
#include "ipc/wesv/wesv_test_transport.h"

#include <chrono>
#include <cstring>

namespace tp::wesvtest {
namespace {

// Backs the framework's operations table with in-memory ports, treating the opaque transport
// pointer as the TestPort that open returned. Work from receive, client_gone and unblock passes
// through queue_ to handle_event, which calls the framework; replies come back through send and
// end in sent_ or, for a blocked client, in waiting_. Both paths share mu_, which is not
// recursive, so framework calls are made with it released. A deferred request holds up the queue
// until resolve_deferred clears or removes it.
TestPort* port_of(void* xport) {
  return static_cast<TestPort*>(xport);
}

// Copies the bytes instead of casting the pointer, so the caller's address needs no particular
// alignment.
Addr addr_of(const void* addr) {
  Addr a{};
  std::memcpy(&a, addr, sizeof a);
  return a;
}

uint32_t register_server(void* xport, uint32_t service_id, uint32_t instance_word) {
  // Recorded before the result is returned, so a refused announcement shows up in the list as
  // well.
  port_of(xport)->announced.emplace_back(service_id, instance_word);
  return port_of(xport)->register_result;
}

uint32_t unregister_server(void*, uint32_t, uint32_t) {
  return 0;
}

void handle_event(void* xport, const wex_os_params*, wesv_xport_handle*) {
  port_of(xport)->handle_event();
}

void close(void* xport) {
  port_of(xport)->close();
}

uint32_t addr_len() {
  return sizeof(Addr);
}

uint32_t send(void* xport, const void* addr, const void* msg, uint32_t len, uint32_t flags,
              uintptr_t) {
  return port_of(xport)->send(addr, msg, len, flags);
}

void resolve_deferred(void* xport, uint32_t accept) {
  port_of(xport)->resolve_deferred(accept);
}

constexpr wesv_xport_ops kOps{register_server, unregister_server, handle_event, close,
                              addr_len,        TestTransport::open, send, resolve_deferred};
// Differs from kOps only in the null resolve entry.
constexpr wesv_xport_ops kOpsWithoutResolve{register_server, unregister_server, handle_event,
                                            close,           addr_len,
                                            TestTransport::open, send,
                                            nullptr};

}  // namespace

// Copies the parameters and options, so neither has to outlive the call. Null os_params gives
// zeroed ones, but options must not be null.
TestPort::TestPort(wesv_xport_handle* handle, const wex_os_params* os_params,
                   uint32_t max_msg_len, const wesv_xport_options* options)
    : handle(handle),
      os_params(os_params != nullptr ? *os_params : wex_os_params{}),
      max_msg_len(max_msg_len), options(*options) {}

void TestPort::queue(Work work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  // Woken after the lock is released, so the service task does not run straight into a held mutex.
  wake();
}

void TestPort::wake() {
  wesv_os_sig_set(&os_params);
}

void TestPort::receive(Addr from, std::vector<uint8_t> msg) {
  queue(Work{Kind::kRequest, from, std::move(msg)});
}

void TestPort::client_gone(Addr who) {
  {
    std::lock_guard lock(mu_);
    // Drops the client's parked messages and its blocked flag at once, before the framework hears
    // of it. A later send to the same address starts with a fresh entry.
    waiting_.erase(who);
  }
  queue(Work{Kind::kClientGone, who, {}});
}

void TestPort::block(Addr who) {
  std::lock_guard lock(mu_);
  waiting_[who].blocked = true;
}

void TestPort::unblock(Addr who) {
  bool resume = false;
  {
    std::lock_guard lock(mu_);
    Waiting& w = waiting_[who];
    w.blocked = false;
    flush_locked(w);
    // However many sends were refused, the single flag yields one resume event. It is read and
    // cleared under the same lock as the flush, so no send can come in between.
    resume = w.resume_needed;
    w.resume_needed = false;
    if (resume) queue_.push_back(Work{Kind::kResume, who, {}});
  }
  if (resume) wake();
}

void TestPort::flush_locked(Waiting& w) {
  while (!w.msgs.empty()) {
    sent_.push_back(std::move(w.msgs.front()));
    w.msgs.pop_front();
  }
  w.bytes = 0;
  sent_changed_.notify_all();
}

void TestPort::fail_next_send(uint32_t result) {
  std::lock_guard lock(mu_);
  // Zero means no failure is pending, so passing 0 disarms an earlier call.
  fail_next_ = result;
}

void TestPort::report_closed() {
  wesv_xport_closed(handle);
}

std::vector<Sent> TestPort::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void TestPort::forget_sent() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

size_t TestPort::waiting(Addr who) const {
  std::lock_guard lock(mu_);
  const auto it = waiting_.find(who);
  // Uses find because operator[] would add an entry for a client never seen.
  return it == waiting_.end() ? 0 : it->second.msgs.size();
}

bool TestPort::wait_for_sent(size_t count) const {
  std::unique_lock lock(mu_);
  // The count covers what was sent since the last forget_sent. After 20 seconds the result is
  // false unless the count has been reached.
  return sent_changed_.wait_for(lock, std::chrono::seconds(20),
                                [&] { return sent_.size() >= count; });
}

bool TestPort::close_requested() const {
  std::lock_guard lock(mu_);
  return close_requested_;
}

void TestPort::handle_event() {
  for (;;) {
    Work work;
    {
      std::lock_guard lock(mu_);
      // A deferred head also holds back the client-gone and resume events behind it, which keeps
      // arrival order.
      if (queue_.empty() || queue_.front().deferred) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    switch (work.kind) {
      case Kind::kRequest:
        // Runs without mu_: a handler that answers from inside this call reaches send, which takes
        // the mutex itself.
        if (wesv_handle_request(handle, &work.from, work.msg.data(),
                                static_cast<uint32_t>(work.msg.size())) == WESV_DEFERRED) {
          work.deferred = true;
          std::lock_guard lock(mu_);
          // Goes back to the front, not the end, since other threads may have queued work during
          // the call.
          queue_.push_front(std::move(work));
          return;
        }
        break;
      case Kind::kClientGone:
        wesv_disconnect_client(handle, &work.from);
        break;
      case Kind::kResume:
        wesv_resume_client(handle, &work.from);
        break;
    }
  }
}

// A limit applies only when its flag is set, but every parked message counts towards both. With
// max_q_msgs 2, two messages can wait and a third is refused. The byte limit is strict: with
// max_q_bytes 100 and 60 waiting, 39 more fit and 40 do not. A max_q_bytes of 0 means no byte
// limit.
bool TestPort::within_limits(const Waiting& w, uint32_t len, uint32_t flags) const {
  const bool msgs_ok = (flags & WESV_SEND_MSG_LIMIT) == 0 || w.msgs.size() < options.max_q_msgs;
  const bool bytes_ok = (flags & WESV_SEND_BYTE_LIMIT) == 0 || options.max_q_bytes == 0 ||
                        w.bytes + len < options.max_q_bytes;
  return msgs_ok && bytes_ok;
}

uint32_t TestPort::send(const void* addr, const void* msg, uint32_t len, uint32_t flags) {
  const Addr to = addr_of(addr);
  const auto* bytes = static_cast<const uint8_t*>(msg);
  std::lock_guard lock(mu_);
  // The failure is used up by one send and comes before any queue handling, so it never marks the
  // client for a resume.
  if (fail_next_ != 0) {
    const uint32_t result = fail_next_;
    fail_next_ = 0;
    return result;
  }
  Waiting& w = waiting_[to];
  if (!w.blocked && w.msgs.empty()) {
    sent_.push_back(Sent{to, std::vector<uint8_t>(bytes, bytes + len), flags});
    sent_changed_.notify_all();
    return WESV_SUCCESS;
  }
  if (!within_limits(w, len, flags)) {
    // Only a refusal sets this; a message that was parked needs no resume event, because unblock
    // delivers it.
    w.resume_needed = true;
    return WESV_ERR_LIMIT;
  }
  w.msgs.push_back(Sent{to, std::vector<uint8_t>(bytes, bytes + len), flags});
  w.bytes += len;
  return WESV_SUCCESS;
}

void TestPort::resolve_deferred(uint32_t accept) {
  Work rejected;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty() || !queue_.front().deferred) return;
    if (accept != 0) {
      // The request stays at the head with its flag cleared, so the next handle_event offers it to
      // the framework again.
      queue_.front().deferred = false;
    } else {
      rejected = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  if (accept == 0) {
    // Called outside the lock on the request moved out of the queue, because rejecting may send.
    wesv_reject_request(handle, &rejected.from, rejected.msg.data(),
                        static_cast<uint32_t>(rejected.msg.size()), WESV_ERR_GONE);
  }
  wake();
}

void TestPort::close() {
  std::lock_guard lock(mu_);
  // Only notes the request; the framework is told of the closing when a test calls report_closed.
  close_requested_ = true;
}

TestTransport::TestTransport(bool can_resolve)
    : ops_(can_resolve ? &kOps : &kOpsWithoutResolve) {}

void TestTransport::install() {
  // The framework hands this pointer back to open as its data argument.
  wesv_register_xport(ops_, this);
}

TestPort* TestTransport::last_port() {
  std::lock_guard lock(mu_);
  // Ports are never removed from ports_, and each has its own allocation, so the pointer stays
  // good while the transport lives.
  return ports_.empty() ? nullptr : ports_.back().get();
}

void* TestTransport::open(void* data, wesv_xport_handle* handle, const wex_os_params* os_params,
                          uint32_t max_msg_len, const wesv_xport_options* options) {
  auto* self = static_cast<TestTransport*>(data);
  std::lock_guard lock(self->mu_);
  if (self->fail_open) return nullptr;
  self->ports_.push_back(std::make_unique<TestPort>(handle, os_params, max_msg_len, options));
  // Copied at opening: changing the transport's value later affects only ports opened after that.
  self->ports_.back()->register_result = self->register_result;
  return self->ports_.back().get();
}

TestTransport& shared_transport() {
  static TestTransport* transport = [] {
    // Never deleted, so the pointer registered with the framework stays valid until the process
    // ends.
    auto* t = new TestTransport();
    t->install();
    return t;
  }();
  return *transport;
}

}  // namespace tp::wesvtest
