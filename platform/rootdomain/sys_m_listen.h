// The root domain's subsystem-event device for user domains,
// "sys_m_listen/<listener>", as the stand-in plays it.
//
// open("sys_m_listen/NAME", 0, 0) answers 0.
// 258 buffer*, size   blocks until a test raises a text, then writes it
//                     (terminated when it is shorter than `size`, cut to
//                     `size` bytes without terminator otherwise) and answers 0
// 259                 the domain handled the last event: counted, answers 0
// A reader blocked in 258 is released (answer DAK_ERR_NO_DEVICE) when the
// domain ends.
#pragma once

#include <cstdint>
#include <string>

namespace tp::sim {

inline constexpr char kSysMListenPrefix[] = "sys_m_listen/";
inline constexpr uint32_t kSysMListenMethodRead = 258;
inline constexpr uint32_t kSysMListenMethodAck = 259;

// Registers the driver for paths under "sys_m_listen/" (once).
void install_sys_m_listen_driver();

// ---- test controls
// Queues an event text for the listener (its bytes as they stand).
void sys_m_listen_raise(const std::string& text);
uint64_t sys_m_listen_acks();
// Texts handed out so far.
uint64_t sys_m_listen_reads();
// Whether a reader waits in 258 with nothing queued.
bool sys_m_listen_reader_waiting();
// The listener name of the latest open ("" before one).
std::string sys_m_listen_opened_name();

}  // namespace tp::sim
