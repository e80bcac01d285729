// Read-only views of the dispatch master table, for tests and debugging.
#pragma once

#include <cstdint>

#include "diagnostics/pkt/diagpkt.h"

// The slot holding the registration of `table`; -1 when none does.
int diagpkt_tbl_slot_of(const diagpkt_table_entry* table);
// Packets dispatched to row `row` of the registration in `slot` (modulo
// 65536); 0 for an empty slot or a row out of range.
uint16_t diagpkt_tbl_hit_count(int slot, uint16_t row);
