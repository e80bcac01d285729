// The root domain's virtual watchdog for the user domain, "/dev/dog", as the
// stand-in plays it.
//
// open("/dev/dog", name, name length + 1, disable byte*): keeps the name and
//        writes the disable byte a test set (nothing by default)
// 256    the domain's task started: counted, answers 0
// 257 u32*  blocks until the root pings, then writes bit 0 and answers 0
// 258    the heartbeat's report: counted, answers the result a test set (0)
// A task blocked in 257 is released (answer DAK_ERR_NO_DEVICE) when the
// domain ends.
#pragma once

#include <cstdint>
#include <string>

namespace tp::sim {

inline constexpr char kDogPath[] = "/dev/dog";
inline constexpr uint32_t kDogMethodStart = 256;
inline constexpr uint32_t kDogMethodEvent = 257;
inline constexpr uint32_t kDogMethodReport = 258;
inline constexpr uint32_t kDogEventPing = 0x1;

class DogDriver;

// Registers the driver under "/dev/dog" (once).
void install_dog_driver();

// ---- test controls
// The byte the open writes; negative: it writes nothing.
void dog_set_disable_byte(int value);
// What method 258 answers.
void dog_set_report_result(int result);
// The next `count` calls of 257 fail (DAK_ERR_NO_DEVICE) after writing bit 0
// all the same, as a driver that breaks half-way would.
void dog_fail_events(uint32_t count);
// The root pings once: one waiting (or the next) 257 returns with bit 0.
void dog_ping();
// Pings every `period_ms` of real time on a thread of its own, for good.
void dog_start_pinging(uint32_t period_ms);
uint64_t dog_reports();
uint64_t dog_start_calls();
// The name the domain opened the device with ("" before an open), and the
// length word it passed.
std::string dog_open_name();
uint64_t dog_open_length();
// Whether a task waits in method 257 now.
bool dog_event_waiter();

}  // namespace tp::sim
