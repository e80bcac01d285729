/*
 * Puts the resource framework under contention from real threads and checks that nothing is lost,
 * blocked or told twice. The lockless tests switch locking through a resource of its own and see a
 * lookup pass a held graph lock. The load tests issue requests from many threads, or without a
 * pause, and compare totals once the threads have joined or the callbacks have arrived: a
 * processed request adds 0x100 to its node's sequence. The last test lets events and the creation
 * of their names meet at a barrier. npa_init has to come before clients, nodes and events are
 * made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::issue;
using tp::npa::testing::npa_lines;
using tp::npa::testing::read_lines;
using tp::npa::testing::request;
using tp::npa::testing::SpyNode;
using tp::testing::wait_until;

// Matches any part of a line, so a caller can look for a function name or a phrase without the
// text around it. An empty list gives false.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The mode is a global that outlives a test, so TearDown stores 0 even when a failed assertion
// ends the body between the requests of 1 and 0.
class NpaLockless : public ::testing::Test {
 protected:
  void SetUp() override {
    npa_init();
    toggle_ = npa_create_sync_client("/core/mutex/lockless_mode", "toggle", NPA_CLIENT_REQUIRED, 0,
                                     nullptr);
    ASSERT_NE(toggle_, nullptr);
    (void)npa_lines();
  }
  void TearDown() override { coremutex_lockless_mode.store(0); }

  npa_client* toggle_ = nullptr;
};

TEST_F(NpaLockless, OneSkipsTheGraphLockAndZeroRestoresIt) {
  request(toggle_, 1);
  EXPECT_EQ(coremutex_lockless_mode.load(), 1u);

  // Another thread holds the graph lock's mutex itself; lookups go on.
  std::binary_semaphore held{0}, release{0};
  // Locking through the ops table takes the mutex although the mode is 1. `held` proves that it is
  // taken before the lookup starts, and `release` keeps it taken until the lookup has been judged.
  std::thread holder([&] {
    npa_graph.lock->ops->Lock(npa_graph.lock->impl);
    held.release();
    release.acquire();
    npa_graph.lock->ops->Unlock(npa_graph.lock->impl);
  });
  held.acquire();
  std::atomic<bool> found{false};
  std::thread finder([&] { found = npa_find_name_link("/dev/null") != nullptr; });
  // An EXPECT, not an ASSERT: returning here would destroy two joinable threads, which ends the
  // process. If the lookup does block, the release below still lets both threads finish.
  EXPECT_TRUE(
      tp::testing::wait_until("a lookup passes the held graph lock", [&] { return found.load(); }));
  release.release();
  finder.join();
  holder.join();

  request(toggle_, 0);
  EXPECT_EQ(coremutex_lockless_mode.load(), 0u);
  // The answer goes on to unlock_if_taken, so the unlock follows what the lock call did and not
  // the mode at that later moment.
  const bool taken = tp::core::lock_unless_lockless(npa_graph.lock);
  EXPECT_TRUE(taken) << "the graph locks again";
  tp::core::unlock_if_taken(npa_graph.lock, taken);

  const auto lines = npa_lines();
  EXPECT_FALSE(mentions(lines, "coremutex_lockless_mode_toggle")) << "toggling is not logged";
  EXPECT_FALSE(mentions(lines, "request processed")) << "nor are the toggle's requests";
}

TEST_F(NpaLockless, ToggleRecordsGoToALogAddedToTheResource) {
  ULogHandle* log = nullptr;
  // The log must exist first, since npa_set_resource_log is given its name and not its handle.
  ASSERT_EQ(ULogCore_Create(&log, "Toggle Log", 1024, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2), 0);
  npa_resource* lockless = npa_find_defined_resource("/core/mutex/lockless_mode");
  ASSERT_EQ(npa_set_resource_log("Toggle Log", lockless, ULogCore_TeeAdd), 0);
  EXPECT_EQ(lockless->log, log);
  // The client was made in SetUp, before this log existed, so the change has to reach clients
  // already on the resource.
  EXPECT_EQ(toggle_->log, log) << "the client shared the resource's log";
  request(toggle_, 1);
  request(toggle_, 0);
  const auto lines = read_lines(log);
  EXPECT_TRUE(mentions(lines, "coremutex_lockless_mode_toggle: locks disabled"));
  EXPECT_TRUE(mentions(lines, "coremutex_lockless_mode_toggle: locks enabled"));
  EXPECT_FALSE(mentions(npa_lines(), "coremutex_lockless_mode_toggle"));
}

TEST(NpaResourceLog, RefusesWhatItCannotApply) {
  npa_init();
  npa_resource* dev_null = npa_find_defined_resource("/dev/null");
  // These refusals return -1 and the process goes on, so several can be tried in a row on one
  // resource.
  EXPECT_EQ(npa_set_resource_log(nullptr, dev_null, ULogCore_TeeAdd), -1);
  EXPECT_EQ(npa_set_resource_log("NPA Log", nullptr, ULogCore_TeeAdd), -1);
  EXPECT_EQ(npa_set_resource_log("NPA Log", dev_null, ULogCore_TeeAddMember), -1);
  EXPECT_EQ(npa_set_resource_log("", dev_null, ULogCore_TeeAdd), -1) << "a name that cannot be";
  EXPECT_EQ(dev_null->log, npa_graph.log) << "a refusal changes nothing";
}

// 16 synchronous clients and 4 asynchronous ones request on one node at
// once; every processed request is counted exactly once.
TEST(NpaConcurrency, ManyClientsOnOneNodeLoseNoRequest) {
  constexpr int kSyncThreads = 16;
  constexpr uint32_t kSyncRequests = 200;  // every fourth one issued as unchanged
  constexpr int kAsyncClients = 4;
  constexpr uint32_t kAsyncRequests = 50;
  npa_init();
  // The largest state asked for is 15 * 10 + 6 = 156, so no single request goes above the max of
  // 1000.
  SpyNode node("/test/busy", 1000, NPA_RESOURCE_TIME_REQUESTS);
  node.define();

  // Held by pointer because a semaphore cannot be moved, and because its address becomes the
  // callback's context.
  struct AsyncClient {
    npa_client* client;
    std::binary_semaphore done{0};
  };
  std::vector<std::unique_ptr<AsyncClient>> async(kAsyncClients);
  for (auto& a : async) {
    a = std::make_unique<AsyncClient>();
    a->client = npa_new_client("/test/busy", "async", NPA_CLIENT_REQUIRED, 0, nullptr,
                               npa_async_complete_cb);
    ASSERT_NE(a->client, nullptr);
    a->client->async->context = a.get();
    a->client->async->callback = [](void* context, uint32_t, void*, uint32_t) {
      static_cast<AsyncClient*>(context)->done.release();
    };
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < kSyncThreads; ++t) {
    // `t` is captured by value, as the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      npa_client* client =
          npa_create_sync_client("/test/busy", "sync", NPA_CLIENT_REQUIRED, 0, nullptr);
      for (uint32_t i = 0; i < kSyncRequests; ++i) {
        if (i % 4 == 3) {
          issue(client, client->work[client->index].state, 0);
        } else {
          // i % 7 makes each changed request differ from the client's previous one, also across
          // the skipped fourth: i = 2 gives 2, i = 4 gives 4.
          issue(client, static_cast<uint32_t>(t) * 10 + i % 7, 1);
        }
      }
    });
  }
  for (auto& a : async) {
    threads.emplace_back([&a] {
      for (uint32_t i = 0; i < kAsyncRequests; ++i) {
        issue(a->client, i, 1);
        // One request at a time per client: the callback must have come before the next issue,
        // which also keeps the binary semaphore from being released twice.
        a->done.acquire();
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // 16 * (200 - 50) + 4 * 50 = 2600, so the sequence must end at 2600 * 0x100 = 665600.
  const uint64_t processed =
      kSyncThreads * (kSyncRequests - kSyncRequests / 4) + kAsyncClients * kAsyncRequests;
  const npa_resource* r = node.handle();
  EXPECT_EQ(r->sequence, processed * 0x100);
  EXPECT_EQ(r->internals->requests[0] + r->internals->requests[1], processed);
}

// An asynchronous client re-armed by every request while its issuer goes on
// issuing: the request loop puts the client back on its first operation as
// the issuer reads or replaces it.  Every request calls back once.
TEST(NpaConcurrency, ReArmedAsyncRequestsIssuedBackToBackAllCallBack) {
  constexpr uint32_t kRequests = 3000;
  npa_init();
  SpyNode node("/test/rearm", 1000, 0);
  node.define();
  npa_client* client = npa_new_client("/test/rearm", "rearmed", NPA_CLIENT_REQUIRED, 0, nullptr,
                                      npa_async_complete_cb);
  ASSERT_NE(client, nullptr);
  std::atomic<uint32_t> callbacks{0};
  client->async->context = &callbacks;
  client->async->callback = [](void* context, uint32_t, void*, uint32_t) {
    static_cast<std::atomic<uint32_t>*>(context)->fetch_add(1);
  };
  for (uint32_t i = 0; i < kRequests; ++i) issue(client, i % 900, 1, NPA_REQUEST_REARM);
  // Issuing does not wait for the callbacks, so the sequence is read only after 3000 of them have
  // been counted.
  ASSERT_TRUE(wait_until("every request calls back", [&] { return callbacks.load() == kRequests; }));
  EXPECT_EQ(node.handle()->sequence, kRequests * 0x100);
  EXPECT_EQ(npa_request_operation(client), npa_async_complete_cb);
}

// Resource-available events made on names that another thread creates at
// that moment: whichever side wins, each name is told to each of its two
// callbacks exactly once.
TEST(NpaConcurrency, AvailableEventsRaceTheCreationOfTheirNames) {
  constexpr int kNames = 300;
  npa_init();
  std::vector<std::string> names;
  std::vector<std::unique_ptr<SpyNode>> nodes;
  // Sized once, as atomics cannot be moved; the events keep the addresses of the elements as
  // contexts.
  std::vector<std::atomic<int>> told(kNames);
  const npa_callback count = [](void* context, uint32_t, void*, uint32_t) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
  };
  // Growing the vector would move the strings, and a short string's characters move with it, so
  // the c_str() pointers handed out below would dangle.
  names.reserve(kNames);
  for (int i = 0; i < kNames; ++i) {
    names.push_back("/test/race/" + std::to_string(i));
    nodes.push_back(std::make_unique<SpyNode>(names.back().c_str(), 10, 0));
    npa_resources_available_cb(names.back().c_str(), count, &told[i]);  // links the name
  }
  std::barrier meet(2);
  std::thread creator([&] {
    for (int i = 0; i < kNames; ++i) {
      // Meeting once per name makes both threads reach the same name together; without it one
      // could run far ahead and never race.
      meet.arrive_and_wait();
      nodes[i]->define();
    }
  });
  std::thread waiter([&] {
    for (int i = 0; i < kNames; ++i) {
      meet.arrive_and_wait();
      // If the name is still a placeholder the event waits there for the creation; otherwise this
      // call runs the callback itself. An ASSERT would leave the lambda early and the creator
      // stuck at the barrier.
      EXPECT_NE(npa_new_event(names[i].c_str(), "late", NPA_TRIGGER_RESOURCE_AVAILABLE, count,
                              &told[i]),
                nullptr);
    }
  });
  creator.join();
  waiter.join();
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(told[i].load(), 2) << names[i];
}

}  // namespace
