// Simulated root-domain drivers and the dak routing the domain's calls reach.
//
// A driver registers by exact device path or by prefix ("dump/").  Opening
// its path gives the domain a handle (16 or more, never 0 or 4) whose methods
// reach Driver::invoke with the driver's own session number.  A driver never
// calls domain code from inside a method: what reaches the domain travels in
// results, shared memory, signal handles or the kernel callback queue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dak.h"

namespace tp::sim {

// The pointer an argument word carries (drivers read and write the domain's
// memory through these, as the root domain does through shared mappings).
template <typename T>
T* word_pointer(dak_word word) {
  return reinterpret_cast<T*>(word);
}

class Driver {
 public:
  virtual ~Driver() = default;
  // Accepts an open of path: a session number of 0 or more, or a negative
  // result that the domain's open returns.
  virtual int open(std::string_view path, std::span<const dak_word> extra) = 0;
  // A private method (256 and up, or the dispatcher's 128 and up).
  virtual int invoke(int session, uint32_t method, std::span<const dak_word> words) = 0;
  virtual void close(int /*session*/) {}
};

void register_driver(std::string_view path, Driver* driver);
// A further handle on `driver` for an object it hands out from a method (a
// client, a resource): its methods and its close reach the driver with
// `session`; fault injection and the trace know it by `path`.  Returns the
// handle, or DAK_ERR_NO_DEVICE when the table is full.
int open_session_handle(Driver* driver, std::string_view path, int session);
void register_driver_prefix(std::string_view prefix, Driver* driver);
// Drops the driver's paths; open handles answer DAK_ERR_BAD_HANDLE afterwards.
void unregister_driver(Driver* driver);

// ---- fault injection: the next `times` calls answer `result` without
// reaching the driver.
void fail_open(std::string_view path, int result, int times = 1);
void fail_method(std::string_view path, uint32_t method, int result, int times = 1);
// The same for a kernel method on the generic handle 4 (79, 172, 175, ...).
void fail_generic_method(uint32_t method, int result, int times = 1);
void clear_failures();

// ---- call log (off until enabled; keeps the latest 4096 calls)
struct CallRecord {
  int handle;
  std::string path;
  uint32_t method;
  std::vector<dak_word> words;
  int result;
};
void enable_call_log(bool enabled);
std::vector<CallRecord> call_log();
void clear_call_log();
// Prints every open and invoke ("[dak] " lines) to standard output.
void set_trace(bool enabled);
// Prints what crossed the boundary (the root domain's view) to standard
// output behind "[root] ", whole: a text of several lines prints line by
// line (platform/report.h).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- signal handles: a group handle and signal handles in it.  Method 98 on
// either waits until a signal of the group is set, 99 polls one signal, 97
// clears it.
int create_signal_group();
int create_signal(int group_handle);
void raise_signal(int signal_handle);
bool signal_is_set(int signal_handle);

}  // namespace tp::sim
