// The 32-byte row record the client announces its commands with (control
// requests 1, 3 and 4) and withdraws them with (control request 2):
//   u32 rows | u16 class | u16 subsystem id | u16 first code | u16 last code |
//   u16 the registration's root field | 10 bytes 0 | u32 process id | 4 bytes 0
#pragma once

#include <cstdint>

namespace tp::diag {

inline constexpr uint32_t kRowRecordBytes = 32;

// Writes one row record into |record| (kRowRecordBytes bytes).
void fill_row_record(uint8_t* record, uint32_t rows, uint16_t cmd_class, uint16_t subsys_id,
                     uint16_t first, uint16_t last, uint16_t root_field, uint32_t pid);

}  // namespace tp::diag
