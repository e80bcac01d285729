// The health report: while the host enables log code 0x1CD3, a 228-byte log
// record every period (10 s by default) with a sequence number and the
// shared ring's allocation and drop counters.
//
// Record (log code 0x1CD3, little-endian): the 12-byte log header | u8 the
// domain's diagnostics id | u8 1 | u8 0 | u8 1 | u8 0 | u8 argument (0 for
// periodic reports) | u16 0 | u32 sequence | 204-byte statistics block: 40
// zero bytes, then u64 message allocations, drops, allocated bytes, dropped
// bytes, u64 0, the same four for logs, u64 0, the same four for the third
// class, 52 zero bytes.
//
// The reports come from the osal task "diag_health_report_task", created the
// first time the code is found enabled; it waits for its report timer, sends
// one report and re-arms the timer.  The period and unit are changed by the
// host (the health request) and read by the task; arming and stopping the
// timer are serialised, so a period of 0 stops the reports for good even
// when it arrives between a wake-up and its re-arm.
//
// Context: diag_health_report_mask_update and diag_health_report_cmd on the
// receive thread; diag_health_report_send on any thread.
#pragma once

#include <cstdint>

inline constexpr uint16_t DIAG_HEALTH_REPORT_CODE = 0x1CD3;
inline constexpr uint32_t DIAG_HEALTH_REPORT_BYTES = 228;
inline constexpr uint32_t DIAG_HEALTH_STATS_BYTES = 204;

// Results of diag_health_report_set_period (also the set request's status).
inline constexpr uint8_t DIAG_HEALTH_PERIOD_OK = 0;
inline constexpr uint8_t DIAG_HEALTH_PERIOD_BAD_UNIT = 2;   // the request's unit check
inline constexpr uint8_t DIAG_HEALTH_PERIOD_FAILED = 3;     // unit above 5 or the timer refused
inline constexpr uint8_t DIAG_HEALTH_PERIOD_DISABLED = 4;   // the code is not enabled

// Creates the task and its report timer once: 1 when this call did, 0 when
// they existed.  A failure to create either ends the domain.
int diag_health_report_task_create();
// The task's entry; never returns.
void diag_health_report_task(void* arg);
// Writes one report with |argument| in byte 17: 1 when written, else 0 (a
// report that finds no room while the code is enabled still takes its
// sequence number).
int diag_health_report_send(uint8_t argument);
// Fills the 204-byte statistics block; null ends the domain.
void diag_health_report_fill_stats(uint8_t* block);
// Arms the report timer once for |period| in |unit| (0 ticks, 1 us, 2 ms, 3 s,
// 4 and 5 passed on to the timer), or stops it for period 0.  Returns one of
// DIAG_HEALTH_PERIOD_*.
uint8_t diag_health_report_set_period(uint32_t period, uint8_t unit);
// After every log-mask refresh: starts (task and timer) or stops the reports
// as code 0x1CD3 is enabled or not.
void diag_health_report_mask_update();
// The health request: |copy| is the request from its byte 6 on (|length|
// bytes), |request| the whole request for error responses; the answer is a
// subsystem-18 response with |code| in bytes 4-5, or an error response.
void* diag_health_report_cmd(const uint8_t* copy, uint32_t length, const void* request,
                             uint16_t request_length, uint16_t code);

// The configured period and unit, and whether the task exists.
uint32_t diag_health_report_period();
uint8_t diag_health_report_unit();
bool diag_health_report_task_exists();
// True while the task exists and waits for a wake-up with none pending: no
// report is being written.
bool diag_health_report_task_waits();
