// The service framework with a real service task: requests arrive on
// "reader" threads, handlers run on the service task, and other threads
// answer transactions and send indications at the same time.  At the end
// nothing is lost or duplicated.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "ipc/wesv/wesv_test_fixture.h"
#include "tasks/tasks_test_support.h"

namespace {

using namespace tp::wesvtest;

constexpr pax_sigs_type kWake = 0x10000;
constexpr pax_sigs_type kStop = 0x20000;

// The service's own task: it registers the service, then handles events
// until told to stop.
class ServiceTask {
 public:
  explicit ServiceTask(TestService& svc) : svc_(svc) {}

  void start() {
    pax_task_attr_type attr;
    pax_task_attr_init(&attr);
    pax_task_attr_set_name(&attr, "WESV_TEST_SVC");
    pax_task_attr_set_entry(&attr, entry, this);
    ASSERT_EQ(pax_def_task(&tcb_, &attr), PAX_SUCCESS);
    velo_signal_wait(&ready_, 1, VELO_SIGNAL_ANY);
    ASSERT_EQ(registered_, WESV_SUCCESS);
  }

  void stop() {
    pax_set_sigs(&tcb_, kStop);
    pax_kill_task(&tcb_);
  }

  pax_tcb_type* tcb() { return &tcb_; }

 private:
  static void entry(void* param) {
    auto* self = static_cast<ServiceTask*>(param);
    self->svc_.params = wex_os_params{pax_self(), nullptr, kWake, 0};
    self->registered_ = self->svc_.start_ping();
    velo_signal_set(&self->ready_, 1);
    for (;;) {
      const pax_sigs_type sigs = pax_wait(kWake | kStop);
      pax_clear_sigs(pax_self(), kWake);
      wesv_handle_event(self->svc_.handle, &self->svc_.params);
      if ((sigs & kStop) != 0) return;
    }
  }

  TestService& svc_;
  pax_tcb_type tcb_{};
  velo_signal ready_{};
  uint32_t registered_ = WESV_ERR_INTERNAL;
};

// Answers transactions handed to it, on a thread of its own.
class Answerer {
 public:
  void push(wesv_txn_handle txn) {
    std::lock_guard lock(mu_);
    queue_.push_back(txn);
    changed_.notify_one();
  }

  void run(size_t count) {
    thread_ = std::thread([this, count] {
      for (size_t answered = 0; answered < count; ++answered) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        const wesv_txn_handle txn = queue_.front();
        queue_.pop_front();
        lock.unlock();
        EXPECT_EQ(send_pong(txn), WESV_SUCCESS);
      }
    });
  }

  void join() { thread_.join(); }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<wesv_txn_handle> queue_;  // guarded by mu_
  std::thread thread_;
};

class WesvTask : public tp::tasks_test::PaxTest {};

TEST_F(WesvTask, RequestsAnswersAndIndicationsFromManyThreadsAllArriveOnce) {
  constexpr uint32_t kPeers = 4;
  constexpr uint16_t kRequests = 60;      // per peer, after its first
  constexpr uint16_t kIndications = 150;  // per peer

  TestService svc;
  Answerer answerer;
  // Requests whose name byte is odd are answered by the answerer's thread,
  // the others on the service task.
  std::atomic<uint32_t> deferred{0};
  svc.on_request = [&](const HandlerCall& call) {
    wex_ping_ping_req req{};
    std::memcpy(&req, call.body.data(), sizeof req);
    if (req.client_name_valid != 0 && (req.client_name.name[0] & 1) != 0) {
      deferred.fetch_add(1, std::memory_order_relaxed);
      answerer.push(call.txn);
      return WESV_RESULT_OK;
    }
    return send_pong(call.txn);
  };
  ServiceTask task(svc);
  task.start();

  // A ping whose one-byte name is the low byte of its transaction id.
  auto request = [](uint16_t txn_id) {
    return wex_msg(WEX_CONTROL_REQUEST, txn_id, WEX_PING_MSG_PING,
                   {0x01, 0x04, 0x00, 'p', 'i', 'n', 'g', 0x10, 0x02, 0x00, 0x01,
                    static_cast<uint8_t>(txn_id)});
  };
  const Addr peers[kPeers] = {{1, 10}, {1, 11}, {2, 10}, {2, 11}};

  // Every peer connects with a first request (answered on the task).
  for (const Addr& peer : peers) svc.port->receive(peer, request(0));
  ASSERT_TRUE(svc.port->wait_for_sent(kPeers));
  const std::vector<wesv_client_handle> clients = svc.connects();
  ASSERT_EQ(clients.size(), kPeers);

  answerer.run(kPeers * kRequests / 2);
  std::vector<std::thread> threads;
  for (const Addr& peer : peers) {
    threads.emplace_back([&, peer] {
      for (uint16_t id = 1; id <= kRequests; ++id) svc.port->receive(peer, request(id));
    });
  }
  for (const wesv_client_handle client : clients) {
    threads.emplace_back([client] {
      for (uint16_t i = 0; i < kIndications; ++i) {
        EXPECT_EQ(wesv_send_indication_ex(client, WEX_PING_MSG_DATA_IND, nullptr, 0, 0),
                  WESV_SUCCESS);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(svc.port->wait_for_sent(kPeers * (1 + kRequests + kIndications)));
  answerer.join();
  task.stop();

  for (const HandlerCall& call : svc.calls()) {
    ASSERT_EQ(call.task, task.tcb()) << "handlers run on the service task";
  }
  EXPECT_EQ(deferred.load(), kPeers * kRequests / 2);

  std::map<Addr, std::vector<uint16_t>> responses;
  std::map<Addr, std::vector<uint16_t>> indications;
  for (const Sent& sent : svc.port->sent()) {
    wex_msg_header hdr{};
    ASSERT_TRUE(wex_header_parse(sent.bytes.data(), sent.bytes.size(), &hdr));
    (hdr.control == WEX_CONTROL_RESPONSE ? responses : indications)[sent.to].push_back(hdr.txn_id);
  }
  for (const Addr& peer : peers) {
    auto& ids = responses[peer];
    std::sort(ids.begin(), ids.end());
    std::vector<uint16_t> expected(kRequests + 1);
    for (uint16_t i = 0; i <= kRequests; ++i) expected[i] = i;
    EXPECT_EQ(ids, expected) << "one response per request";
    std::vector<uint16_t> in_order(kIndications);
    for (uint16_t i = 0; i < kIndications; ++i) in_order[i] = i + 1;
    EXPECT_EQ(indications[peer], in_order) << "indication ids in order, none lost";
  }
}

TEST_F(WesvTask, AClientGoesWhileAnotherThreadSendsToIt) {
  TestService svc;
  ServiceTask task(svc);
  task.start();
  svc.port->receive(kPeer, ping_request(1));
  ASSERT_TRUE(svc.port->wait_for_sent(1));
  const wesv_client_handle client = svc.connects().at(0);

  std::atomic<bool> sending{false};
  std::thread sender([&] {
    // Sends until the framework no longer knows the client.
    for (;;) {
      const uint32_t result =
          wesv_send_indication_ex(client, WEX_PING_MSG_DATA_IND, nullptr, 0, 0);
      if (result == WESV_ERR_UNKNOWN) break;
      ASSERT_EQ(result, WESV_SUCCESS);
      sending.store(true, std::memory_order_relaxed);
    }
  });
  while (!sending.load(std::memory_order_relaxed)) std::this_thread::yield();
  svc.port->client_gone(kPeer);
  sender.join();
  task.stop();
  EXPECT_EQ(svc.disconnects(), std::vector<wesv_client_handle>{client});
}

}  // namespace
