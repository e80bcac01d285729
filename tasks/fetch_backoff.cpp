/*
 * Steps the stored delay and sleeps for it: 1, 2, 4 up to 64 ms, then 100, since 128 exceeds the
 * cap.
 */
#include "tasks/fetch_backoff.h"

#include <time.h>

#include <algorithm>

namespace tp::tasks {
namespace {

constexpr long kFirstBackoffNs = 1'000'000;
constexpr long kMaxBackoffNs = 100'000'000;

}  // namespace

void FetchBackoff::wait() {
  delay_ns_ = delay_ns_ == 0 ? kFirstBackoffNs : std::min(delay_ns_ * 2, kMaxBackoffNs);
  const timespec pause{0, delay_ns_};
  nanosleep(&pause, nullptr);
}

}  // namespace tp::tasks
