// Domain lists: paging through the locator's answers, the failures that
// end a fetch, and reading what arrived.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "health/servreg/servreg_locator_test_fixture.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::servreg::testing::LocatorTest;
using tp::sim::LocatorDomain;

// Runs domain-list fetches against a simulated locator peer and checks the result, the handle's
// contents, the requests sent and the messages logged. The fixture connects first and remembers
// how many requests the peer had seen by then, so a test looks at its own requests alone. The
// paging cases are one parameterised test fed from a table; the other tests cover entry order,
// refused arguments, short lists, the time-out and a missing connection. The time-out test drives
// the simulated clock by hand.
constexpr char kService[] = "test/paged";

// Name, instance id and service data all follow from the position, so one value tells which entry
// was read: domains(37) ends with "zel/modem/pd36", 136 and 36.
std::vector<LocatorDomain> domains(size_t count) {
  std::vector<LocatorDomain> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back({"zel/modem/pd" + std::to_string(i), static_cast<uint32_t>(100 + i),
                   static_cast<uint32_t>(i)});
  }
  return out;
}

// Connected to the peer, the time-out fetch of the connection done, and a
// fresh handle.
class ServregDomainList : public LocatorTest {
 protected:
  void SetUp() override {
    LocatorTest::SetUp();
    connect();
    // Taken after connect(), which waits for the connection's own fetch; taken earlier, that
    // request would be counted as the test's.
    mark_ = peer().requests().size();
    list_ = servreg_alloc_domainlist_handle();
  }
  void TearDown() override {
    // The list goes before the base fixture is torn down. If SetUp stopped before the allocation,
    // list_ is still null and the call just logs and returns.
    servreg_free_domainlist_handle(list_);
    LocatorTest::TearDown();
  }

  // The requests of this test.
  std::vector<tp::sim::LocatorRequest> requests() {
    std::vector<tp::sim::LocatorRequest> all = peer().requests();
    return {all.begin() + static_cast<long>(mark_), all.end()};
  }

  // Walks the chain instead of reading the total, because a failed fetch can hold fewer entries
  // than the locator reported.
  static size_t entries_held(const servreg_dl_handle* list) {
    size_t count = 0;
    for (const servreg_dl_entry* e = list->entries; e != nullptr; e = e->next) ++count;
    return count;
  }

  servreg_dl_handle* list_ = nullptr;
  size_t mark_ = 0;
};

// The fields up to empty_pages set up the peer; the rest is what the fetch must lead to. In
// offsets, nullopt stands for a request that carries no offset, as the first one of a fetch does.
struct PagingCase {
  const char* name;
  size_t published;
  uint32_t page_size;
  std::optional<uint16_t> reported_total;
  uint16_t result_error;
  bool empty_pages;
  std::vector<std::optional<uint32_t>> offsets;  // of the requests sent
  size_t entries;
  uint8_t status;
  int32_t result;
};

class ServregDomainListPaging : public ServregDomainList,
                                public ::testing::WithParamInterface<PagingCase> {};

TEST_P(ServregDomainListPaging, RequestsAndResult) {
  const PagingCase& c = GetParam();
  peer().publish(kService, domains(c.published));
  peer().set_page_size(c.page_size);
  peer().set_reported_total(c.reported_total);
  peer().set_result_error(c.result_error);
  peer().set_empty_pages(c.empty_pages);

  EXPECT_EQ(servreg_get_domainlist(kService, list_), c.result);
  EXPECT_EQ(list_->status, c.status);
  EXPECT_EQ(entries_held(list_), c.entries);
  std::vector<std::optional<uint32_t>> offsets;
  for (const auto& request : requests()) {
    EXPECT_EQ(request.service_name, kService);
    offsets.push_back(request.domain_offset);
  }
  // Comparing the whole vector checks the number of requests and their order as well as the
  // offsets.
  EXPECT_EQ(offsets, c.offsets);
  // After a failure the reported total need not match what was published, so it is compared on
  // success alone.
  if (c.result == 0) {
    EXPECT_EQ(servreg_get_num_entries(list_), c.published);
  }
}

// With 37 domains and pages of 32, the first request brings 32 entries and the second asks from
// 33, counted from 1, for the last 5. In MoreThanTheTotal the peer has 40 but reports 37: the
// second page would bring 8, and 32 + 8 = 40 exceeds 37, so the fetch fails and keeps the first
// 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServregDomainListPaging,
    ::testing::Values(
        PagingCase{"TwoPagesOf37", 37, 32, {}, 0, false, {std::nullopt, 33}, 37, 0, 0},
        PagingCase{"NoneOf0", 0, 32, {}, 0, false, {std::nullopt}, 0, 0, 0},
        PagingCase{"ResultError", 5, 32, {}, 3, false, {std::nullopt}, 0, 0xFF, -1},
        // The loop would ask again for ever.
        PagingCase{"EmptyPageOf5", 5, 32, {}, 0, true, {std::nullopt}, 0, 0xFF, -1},
        // The second page would run past the total.
        PagingCase{"MoreThanTheTotal", 40, 32, 37, 0, false, {std::nullopt, 33}, 32, 0xFF, -1}),
    tp::testing::CaseName());

TEST_F(ServregDomainList, EntriesArePushedAtTheHead) {
  peer().publish(kService, domains(37));
  peer().set_page_size(32);
  ASSERT_EQ(servreg_get_domainlist(kService, list_), 0);
  char* name = nullptr;
  ASSERT_EQ(servreg_get_entry_name(list_, 1, &name), 0);
  EXPECT_STREQ(name, "zel/modem/pd36") << "n = 1 is the entry received last";
  EXPECT_EQ(name, list_->entries->domain_name) << "the entry's own string";
  uint32_t word = 0;
  // The last position holds the entry received first, pd0 with instance id 100; position 2 below
  // is pd35 with service data 35.
  ASSERT_EQ(servreg_get_entry_instance_id(list_, 37, &word), 0);
  EXPECT_EQ(word, 100U);
  ASSERT_EQ(servreg_get_entry_service_data(list_, 2, &word), 0);
  EXPECT_EQ(word, 35U);
  EXPECT_EQ(list_->db_rev_count, 1);

  // Fetched again: the old entries go first.
  peer().publish(kService, domains(2));
  ASSERT_EQ(servreg_get_domainlist(kService, list_), 0);
  // Had the old entries stayed, 39 would be held.
  EXPECT_EQ(entries_held(list_), 2U);
}

TEST_F(ServregDomainList, AccessorsRefuseWhatTheyCannotAnswer) {
  peer().publish(kService, {{"zel/modem/root_pd", 180, std::nullopt}});
  ASSERT_EQ(servreg_get_domainlist(kService, list_), 0);
  // Zero-initialised, so its signature differs from SERVREG_DL_SIGNATURE and the accessors must
  // stop before looking at the entries.
  servreg_dl_handle forged{};
  struct Case {
    servreg_dl_handle* handle;
    uint32_t n;
    int32_t result;
    std::array<uint32_t, 3> ids;  // name, instance id, service data
  };
  // The list holds one entry, so 0 and 2 lie just outside the valid range on either side.
  for (const Case& c : {
           Case{list_, 0, -5, {0xF800E108, 0xF800E120, 0xF800E138}},
           Case{list_, 2, -5, {0xF800E108, 0xF800E120, 0xF800E138}},
           Case{nullptr, 1, -4, {0xF800E118, 0xF800E130, 0xF800E148}},
           Case{&forged, 1, -4, {0xF800E110, 0xF800E128, 0xF800E140}},
       }) {
    char* name = nullptr;
    uint32_t word = 0;
    EXPECT_EQ(servreg_get_entry_name(c.handle, c.n, &name), c.result);
    EXPECT_EQ(servreg_get_entry_instance_id(c.handle, c.n, &word), c.result);
    EXPECT_EQ(servreg_get_entry_service_data(c.handle, c.n, &word), c.result);
    const std::vector<uint32_t> ids = message_ids();
    // Messages of earlier rounds are still in the list; the last three belong to the three calls
    // above, in the same order as c.ids.
    EXPECT_EQ(std::vector<uint32_t>(ids.end() - 3, ids.end()),
              std::vector<uint32_t>(c.ids.begin(), c.ids.end()));
  }
  uint32_t word = 0;
  EXPECT_EQ(servreg_get_entry_service_data(list_, 1, &word), -1) << "no valid service data";
  EXPECT_EQ(servreg_get_num_entries(nullptr), 0U);
  EXPECT_EQ(servreg_get_num_entries(&forged), 0U);
  EXPECT_EQ(servreg_get_domainlist(kService, nullptr), -4);
  EXPECT_EQ(servreg_get_domainlist(kService, &forged), -4);
  EXPECT_EQ(servreg_get_domainlist(nullptr, list_), -5);
  // 65 characters is one more than the longest name accepted.
  EXPECT_EQ(servreg_get_domainlist(std::string(65, 'a').c_str(), list_), -5);
  EXPECT_EQ(requests().size(), 1U) << "a refused fetch asks nothing";
}

TEST_F(ServregDomainList, AListShorterThanItsTotal) {
  peer().publish(kService, domains(40));
  peer().set_reported_total(37);
  // The first page of 32 stays although the fetch fails, and the total stays 37. So n = 32 finds
  // an entry, while n = 33 is within the total but past the end of the chain.
  ASSERT_EQ(servreg_get_domainlist(kService, list_), -1);
  uint32_t word = 0;
  EXPECT_EQ(servreg_get_entry_instance_id(list_, 32, &word), 0);
  EXPECT_EQ(servreg_get_entry_instance_id(list_, 33, &word), -1);
}

TEST_F(ServregDomainList, AWithheldAnswerTimesOutAfter3000Ms) {
  peer().publish(kService, domains(3));
  peer().set_withhold_answers(true);
  // The fetch blocks its caller, so it runs on a second thread while this one moves the clock.
  auto result = std::async(std::launch::async, [this] {
    return servreg_get_domainlist(kService, list_);
  });
  ASSERT_TRUE(peer().wait_for_requests(mark_ + 1));
  constexpr uint64_t kMsTicks = VELO_TICKS_PER_SECOND / 1000;
  // The clock must not move before the timer is armed, or the deadline would be counted from the
  // later time. It stands still until then, which is why an exact match with now + 3000 ms works.
  ASSERT_TRUE(tp::testing::wait_until("the request's 3000 ms wait is armed", [] {
    const uint64_t now = velo_timer_get_ticks();
    for (const tp::sim::TimerState& timer : tp::sim::timers_driver().timers()) {
      if (timer.armed && timer.deadline_ticks == now + 3000 * kMsTicks) return true;
    }
    return false;
  }));
  tp::sim::clock_advance(2999 * kMsTicks);
  // The 100 ms here are real time: at 2999 simulated ms the fetch must still be waiting, and one
  // more millisecond ends it.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  tp::sim::clock_advance(kMsTicks);
  EXPECT_EQ(result.get(), -1);
  EXPECT_EQ(list_->status, SERVREG_DL_STATUS_NONE);
  EXPECT_TRUE(wait_for_message(0xF800E0E8));
}

// Uses the base fixture, because ServregDomainList connects in its SetUp.
TEST_F(LocatorTest, WithoutAConnectionAFetchFails) {
  servreg_dl_handle* list = servreg_alloc_domainlist_handle();
  EXPECT_EQ(servreg_get_domainlist(kService, list), -1);
  EXPECT_TRUE(wait_for_message(0xF800C060)) << "Handle is NULL";
  servreg_free_domainlist_handle(list);
}

}  // namespace
