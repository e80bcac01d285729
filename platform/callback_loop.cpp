// The kernel's callback loop: posted (function, argument) items run in order
// on the domain's callback threads; a null function ends the thread taking it.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/immortal.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/velo.h"

namespace {

struct CallbackQueue {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<std::pair<tp::sim::Callback, void*>> items;  // guarded by mu
};

CallbackQueue& queue() {
  return tp::sim::internal::immortal<CallbackQueue>();
}

void run_callback_loop(void*) {
  char name[17] = {};
  (void)velo_thread_get_name(0, name, sizeof name);
  tp::sim::report("callback thread %s runs the kernel's callback loop", name);
  CallbackQueue& q = queue();
  for (;;) {
    std::pair<tp::sim::Callback, void*> item;
    {
      std::unique_lock lock(q.mu);
      q.ready.wait(lock, [&] { return !q.items.empty(); });
      item = q.items.front();
      q.items.pop_front();
    }
    if (item.first == nullptr) return;
    item.first(item.second);
  }
}

}  // namespace

int velo_callback_thread_create(velo_thread_id* out_id, const velo_thread_attr* attr) {
  if (attr == nullptr) return -1;
  velo_thread_attr callback_attr = *attr;
  callback_attr.callback_thread = 1;
  return velo_thread_create(out_id, &callback_attr, run_callback_loop, nullptr);
}

namespace tp::sim {

void post_callback(Callback fn, void* arg) {
  CallbackQueue& q = queue();
  {
    std::lock_guard lock(q.mu);
    q.items.emplace_back(fn, arg);
  }
  q.ready.notify_one();
}

}  // namespace tp::sim
