// Command dispatch: the master table of registrations, the announcements to
// the root domain and the lookup of arriving packets.
//
// The master table's slots are filled from slot 0 and kept without holes.
// One kernel mutex guards slots and hit counts.  Lookups take it too, so a
// withdrawal can never free a registration that a lookup is reading; the
// handler itself runs with the mutex released, because handlers register
// and withdraw tables themselves and may run long.  No driver call is made
// under the mutex.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/core.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/pkt/diagpkt.h"
#include "diagnostics/pkt/diagpkt_dispatch_view.h"
#include "diagnostics/pkt/diagpkt_row_record.h"

namespace {

constexpr int kSlots = 128;
using tp::diag::fill_row_record;
using tp::diag::kRowRecordBytes;

struct HitCounts {
  uint16_t cmd_class;
  uint16_t subsys_id;
  uint16_t count;
  uint16_t* num_of_calls;  // one per row; null when it could not be allocated
};

struct MasterTable {
  velo_mutex mu;
  diagpkt_table_reg* slots[kSlots];  // guarded by mu
  HitCounts hits[kSlots];            // guarded by mu
};

MasterTable master;
std::atomic<uint32_t> master_once{0};
std::atomic<bool> master_created{false};
std::atomic<uint32_t> refused_packets{0};

// The first caller creates the table; the others wait until it exists.
void master_create_once() {
  uint32_t expected = 0;
  if (master_once.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    velo_mutex_init(&master.mu);
    std::memset(master.slots, 0, sizeof master.slots);
    std::memset(master.hits, 0, sizeof master.hits);
    master_created.store(true, std::memory_order_release);
    return;
  }
  while (!master_created.load(std::memory_order_acquire)) std::this_thread::yield();
}

struct MasterLock : tp::VeloLock {
  MasterLock() : tp::VeloLock(&master.mu) {}
};

bool has_rows(const diagpkt_table_reg* reg) { return reg->user_table != nullptr && reg->count != 0; }

struct Key {
  uint16_t subsys_id;
  uint16_t cmd_class;
  uint16_t code;
};

// The lookup key of a packet; false when the packet is too short to hold it.
bool packet_key(const uint8_t* pkt, uint16_t len, Key* key) {
  if (pkt == nullptr || len == 0) return false;
  if (pkt[0] != DIAGPKT_CMD_SUBSYS && pkt[0] != DIAGPKT_CMD_SUBSYS_V2) {
    *key = {DIAGPKT_SUBSYS_PLAIN, DIAGPKT_CLASS_SUBSYS, pkt[0]};
    return true;
  }
  if (len < sizeof(diagpkt_subsys_rsp_hdr)) return false;
  *key = {pkt[1], pkt[0] == DIAGPKT_CMD_SUBSYS_V2 ? DIAGPKT_CLASS_V2 : DIAGPKT_CLASS_SUBSYS,
          tp::load_le16(pkt + 2)};
  return true;
}

struct Match {
  int slot = -1;
  int row = -1;
};

// The earliest registered row covering code in the tables of (subsys_id,
// cmd_class); with_handler passes over rows without one.  Caller holds
// master.mu.
Match find_row(uint16_t subsys_id, uint16_t cmd_class, uint16_t code, bool with_handler) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const diagpkt_table_reg* reg = master.slots[slot];
    if (reg == nullptr || reg->subsysid != subsys_id || reg->cmd_code != cmd_class || !has_rows(reg)) {
      continue;
    }
    for (int row = 0; row < reg->count; ++row) {
      const diagpkt_table_entry& e = reg->user_table[row];
      if (e.cmd_code_lo <= code && code <= e.cmd_code_hi && (!with_handler || e.func_ptr != nullptr)) {
        return {slot, row};
      }
    }
  }
  return {};
}

// Stores a copy of reg in the first free slot.  Caller holds master.mu.
// Returns false only when the copy could not be allocated.
bool store_registration(const diagpkt_table_reg* reg) {
  int slot = 0;
  while (slot < kSlots && master.slots[slot] != nullptr) ++slot;
  if (slot == kSlots) {
    diag_lsm_errors_printf("diagpkt_tbl_reg: master table full, table of subsys %d not stored",
                           reg->subsysid);
    return true;
  }
  auto* copy = static_cast<diagpkt_table_reg*>(std::malloc(sizeof(diagpkt_table_reg)));
  if (copy == nullptr) return false;
  *copy = *reg;
  master.slots[slot] = copy;
  auto* counts = static_cast<uint16_t*>(std::calloc(reg->count, sizeof(uint16_t)));
  master.hits[slot] = {reg->cmd_code, reg->subsysid, reg->count, counts};
  if (counts == nullptr && reg->count != 0) {
    diag_lsm_debug_printf("Failed to allocate memory from heap %d num_of_calls for master table 0x%x",
                          reg->count, static_cast<uint32_t>(reg->cmd_code | reg->subsysid << 16));
  }
  return true;
}

// Frees slot i and fills the hole with the last occupied slot.  Caller holds
// master.mu.
void remove_registration(int i) {
  std::free(master.hits[i].num_of_calls);
  std::free(master.slots[i]);
  int last = i;
  while (last + 1 < kSlots && master.slots[last + 1] != nullptr) ++last;
  master.slots[i] = master.slots[last];
  master.hits[i] = master.hits[last];
  master.slots[last] = nullptr;
  master.hits[last] = {};
}

bool names_same_table(const diagpkt_table_reg* stored, const diagpkt_table_reg* given) {
  if (stored->cmd_code != given->cmd_code || stored->subsysid != given->subsysid) return false;
  if (!has_rows(given) || !has_rows(stored)) {
    return !has_rows(given) && !has_rows(stored) && stored->user_table == given->user_table;
  }
  return stored->user_table[0].cmd_code_lo == given->user_table[0].cmd_code_lo &&
         stored->user_table[0].cmd_code_hi == given->user_table[0].cmd_code_hi;
}

}  // namespace

void tp::diag::fill_row_record(uint8_t* record, uint32_t rows, uint16_t cmd_class,
                               uint16_t subsys_id, uint16_t first, uint16_t last,
                               uint16_t root_field, uint32_t pid) {
  std::memset(record, 0, kRowRecordBytes);
  tp::store_le32(record, rows);
  tp::store_le16(record + 4, cmd_class);
  tp::store_le16(record + 6, subsys_id);
  tp::store_le16(record + 8, first);
  tp::store_le16(record + 10, last);
  tp::store_le16(record + 12, root_field);
  tp::store_le32(record + 24, pid);
}

void diagpkt_dispatch_table_reg_dereg(uint16_t delay_flag, uint16_t cmd_class, uint16_t subsys_id,
                                      uint16_t root_field, const diagpkt_table_entry* table,
                                      uint16_t count, uint32_t dispatch_type) {
  const diagpkt_table_reg reg{delay_flag, cmd_class, subsys_id, count, root_field, 0, -1, table};
  if (dispatch_type == DIAGPKT_DISPATCH_REG) {
    diagpkt_tbl_reg(&reg);
  } else if (dispatch_type == DIAGPKT_DISPATCH_DEREG) {
    diagpkt_tbl_dereg(&reg);
  } else {
    diag_lsm_errors_printf("diagpkt_dispatch_table_reg_dereg: unsupported dispatch_type %d", dispatch_type);
  }
}

void diagpkt_tbl_reg(const diagpkt_table_reg* tbl) {
  if (tbl == nullptr || !diag_dak_is_open()) return;
  const uint32_t rows = has_rows(tbl) ? tbl->count : 0;
  const uint32_t bytes = rows * kRowRecordBytes;
  auto* announcement = static_cast<uint8_t*>(bytes != 0 ? std::malloc(bytes) : nullptr);
  if (bytes != 0 && announcement == nullptr) return;
  master_create_once();
  bool stored = false;
  {
    MasterLock lock;
    stored = store_registration(tbl);
  }
  if (!stored) {
    std::free(announcement);
    return;
  }
  for (uint32_t row = 0; row < rows; ++row) {
    const diagpkt_table_entry& e = tbl->user_table[row];
    fill_row_record(announcement + row * kRowRecordBytes, tbl->count, tbl->cmd_code, tbl->subsysid,
                    e.cmd_code_lo, e.cmd_code_hi, tbl->root_field, diag_lsm_pid);
  }
  diag_dak_ioctl(DIAG_IOCTL_TABLE_REG, announcement, bytes, nullptr, 0, nullptr);
  std::free(announcement);
}

void diagpkt_tbl_dereg(const diagpkt_table_reg* tbl) {
  if (tbl == nullptr || !diag_dak_is_open() || !master_created.load(std::memory_order_acquire)) return;
  bool found = false;
  {
    MasterLock lock;
    for (int i = 0; i < kSlots && master.slots[i] != nullptr && !found; ++i) {
      if (names_same_table(master.slots[i], tbl)) {
        remove_registration(i);
        found = true;
      }
    }
  }
  if (!found) return;
  uint8_t record[kRowRecordBytes];
  const bool rows = has_rows(tbl);
  fill_row_record(record, 0, tbl->cmd_code, tbl->subsysid,
                  rows ? tbl->user_table[0].cmd_code_lo : 0,
                  rows ? tbl->user_table[0].cmd_code_hi : 0, 0, 0);
  diag_dak_ioctl(DIAG_IOCTL_TABLE_DEREG, record, kRowRecordBytes, nullptr, 0, nullptr);
}

int diagpkt_tbl_dereg_all() {
  const bool was_open = diag_dak_is_open();
  diag_dak_ioctl(DIAG_IOCTL_TABLE_DEREG, nullptr, 0, nullptr, 0, nullptr);
  if (master_created.load(std::memory_order_acquire)) {
    MasterLock lock;
    for (int i = 0; i < kSlots && master.slots[i] != nullptr; ++i) {
      std::free(master.hits[i].num_of_calls);
      std::free(master.slots[i]);
      master.hits[i] = {};
      master.slots[i] = nullptr;
    }
  }
  return was_open ? 1 : 0;
}

// Only version-2 tables have version-2 commands, whose responses ask: a
// legacy table of the same subsystem covering the same code must not hide
// the version-2 table's flag.
uint16_t diagpkt_tbl_lookup_delay(uint8_t subsys_id, uint16_t code) {
  if (!master_created.load(std::memory_order_acquire)) return 0;
  MasterLock lock;
  const Match m = find_row(subsys_id, DIAGPKT_CLASS_V2, code, false);
  return m.slot < 0 ? 0 : master.slots[m.slot]->delay_flag;
}

void diagpkt_process_request(void* req_pkt, uint16_t pkt_len) {
  Key key{};
  if (!packet_key(static_cast<const uint8_t*>(req_pkt), pkt_len, &key)) {
    refused_packets.fetch_add(1, std::memory_order_relaxed);
    diag_lsm_errors_printf("diagpkt_process_request: packet of %d bytes too short, refused", pkt_len);
    return;
  }
  if (!master_created.load(std::memory_order_acquire)) return;
  diagpkt_cmd_handler handler = nullptr;
  {
    MasterLock lock;
    const Match m = find_row(key.subsys_id, key.cmd_class, key.code, true);
    if (m.slot < 0) return;
    handler = master.slots[m.slot]->user_table[m.row].func_ptr;
    if (uint16_t* counts = master.hits[m.slot].num_of_calls) ++counts[m.row];  // wraps at 65536
  }
  void* rsp = handler(req_pkt, pkt_len);
  diag_dak_req_done();
  diagpkt_commit(rsp);
}

uint32_t diagpkt_refused_packet_count() { return refused_packets.load(std::memory_order_relaxed); }

uint8_t diagpkt_subsys_get_id(const void* pkt) {
  if (pkt == nullptr) return 0;
  const auto* b = static_cast<const uint8_t*>(pkt);
  return b[0] == DIAGPKT_CMD_SUBSYS || b[0] == DIAGPKT_CMD_SUBSYS_V2 ? b[1] : 0xFF;
}

uint16_t diagpkt_subsys_get_cmd_code(const void* pkt) {
  if (pkt == nullptr) return 0;
  const auto* b = static_cast<const uint8_t*>(pkt);
  return b[0] == DIAGPKT_CMD_SUBSYS || b[0] == DIAGPKT_CMD_SUBSYS_V2 ? tp::load_le16(b + 2) : 0xFFFF;
}

int diagpkt_tbl_slot_of(const diagpkt_table_entry* table) {
  if (!master_created.load(std::memory_order_acquire)) return -1;
  MasterLock lock;
  for (int i = 0; i < kSlots && master.slots[i] != nullptr; ++i) {
    if (master.slots[i]->user_table == table) return i;
  }
  return -1;
}

uint16_t diagpkt_tbl_hit_count(int slot, uint16_t row) {
  if (slot < 0 || slot >= kSlots || !master_created.load(std::memory_order_acquire)) return 0;
  MasterLock lock;
  const HitCounts& h = master.hits[slot];
  return h.num_of_calls != nullptr && row < h.count ? h.num_of_calls[row] : 0;
}
