// Shared by the health report's files: the settings the request changes.
#pragma once

#include <cstdint>

namespace tp::diag {

// Stores the period and unit the task re-arms with.
void health_report_configure(uint32_t period, uint8_t unit);
// The next report gets sequence number 0.
void health_report_reset_sequence();

}  // namespace tp::diag
