// The pause after a failed fetch from a blocking driver method: a driver
// whose fetch keeps failing must not make its client spin.  The client waits
// 1 ms, doubling up to 100 ms, until a fetch succeeds.
// Context: the fetching thread only (one object per thread).
#pragma once

namespace tp::tasks {

class FetchBackoff {
 public:
  // Sleeps for the next delay of the series.
  void wait();
  // A fetch succeeded: the next failure starts the series again.
  void reset() { delay_ns_ = 0; }

 private:
  long delay_ns_ = 0;
};

}  // namespace tp::tasks
