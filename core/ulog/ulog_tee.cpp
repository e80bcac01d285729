// Tees: combining and splitting handles, the member list, the pools and the
// tee's interface table.
//
// Writers walk the member list without the tee lock, so links are published
// with release order and followed with acquire order: a walker never meets a
// half-made node.  The cursor is written by every ULogCore_GetInterface of
// the tee; it only says where the fan-out starts, so writers lock and unlock
// the members from the head of the list, never from the cursor another
// writer may have moved.
#include "core/ulog/ulog_tee.h"

#include <cstring>

#include "base/fatal.h"
#include "core/ulog/ulog_internal.h"
#include "devaccess/devaccess.h"

ERR_FATAL_SOURCE("ULogCore")

using namespace tp::ulog;

namespace {

constexpr ULogInterface kTeeInterface{ULogTee_Write, ULogTee_MultipartBegin, ULogTee_MultipartEnd,
                                      nullptr};
constexpr uint32_t kPoolInitialCount = 4;
constexpr uint32_t kPoolGrowthCount = 4;

struct TeePools {
  CorePool* tees;
  CorePool* nodes;
};

CorePool* new_pool(uint32_t element_size) {
  void* memory = nullptr;
  if (DALSYS_Malloc(sizeof(CorePool), &memory) != DAL_SUCCESS) return nullptr;
  auto* pool = static_cast<CorePool*>(memory);
  const CorePoolConfig config{element_size, kPoolInitialCount, kPoolGrowthCount};
  CorePool_Init(pool, &config);
  return pool;
}

TeePools make_pools() {
  CorePool* tees = new_pool(sizeof(ULogHandle));
  if (tees == nullptr) ERR_FATAL_AT_LINE(2923, "");
  CorePool* nodes = new_pool(sizeof(ULogTeeNode));
  if (nodes == nullptr) ERR_FATAL_AT_LINE(2927, "");
  return {tees, nodes};
}

// Made on first use (the first ULogCore_TeeAdd); kept for the whole run.
const TeePools& pools() {
  static const TeePools made = make_pools();
  return made;
}

ULogTeeNode* first_member(const ULogHandle* tee) {
  return __atomic_load_n(&tee->tee.members, __ATOMIC_ACQUIRE);
}
ULogTeeNode* next_member(const ULogTeeNode* node) {
  return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
}

bool holds(const ULogHandle* tee, const ULogHandle* log) {
  for (const ULogTeeNode* n = first_member(tee); n != nullptr; n = next_member(n)) {
    if (n->log == log) return true;
  }
  return false;
}

enum MemberWalk { kFromCursor, kFromHead };

// Calls visit(log, table, enabled) for each member with a made log, from the
// tee's cursor or from its first member.  The table is null for a member
// whose interface kind has none.
template <typename Visit>
void for_each_member(ULogHandle* tee, MemberWalk from, Visit visit) {
  if (tee == nullptr || !is_tee(tee)) return;
  const ULogTeeNode* n = from == kFromCursor ? __atomic_load_n(&tee->tee.cursor, __ATOMIC_ACQUIRE)
                                             : first_member(tee);
  for (; n != nullptr; n = next_member(n)) {
    if (n->log == nullptr || n->log->self == nullptr) continue;
    const ULogInterface* table = nullptr;
    const bool enabled = ULogCore_GetInterface(n->log, &table) != 0;
    visit(n->log, table, enabled);
  }
}

// Inserts a node for `log` before the first member of higher address (after
// those of equal address).  The tee lock is held.
void insert_member(ULogHandle* tee, ULogHandle* log) {
  auto* node = static_cast<ULogTeeNode*>(CorePool_Alloc(tee_node_pool()));
  if (node == nullptr) ERR_FATAL_AT_LINE(2820, "");
  node->log = log;
  ULogTeeNode** link = &tee->tee.members;
  while (*link != nullptr && (*link)->log <= log) link = &(*link)->next;
  node->next = *link;
  __atomic_store_n(link, node, __ATOMIC_RELEASE);
  tee->tee.count += 1;
}

// Unlinks and frees the first node of `log`.  The tee lock is held.
void remove_member(ULogHandle* tee, const ULogHandle* log) {
  for (ULogTeeNode** link = &tee->tee.members; *link != nullptr; link = &(*link)->next) {
    ULogTeeNode* node = *link;
    if (node->log != log) continue;
    __atomic_store_n(link, node->next, __ATOMIC_RELEASE);
    if (__atomic_load_n(&tee->tee.cursor, __ATOMIC_RELAXED) == node) {
      __atomic_store_n(&tee->tee.cursor, nullptr, __ATOMIC_RELAXED);
    }
    CorePool_Free(tee_node_pool(), node);
    tee->tee.count -= 1;
    return;
  }
}

ULogHandle* new_tee() {
  auto* tee = static_cast<ULogHandle*>(CorePool_Alloc(tee_object_pool()));
  if (tee == nullptr) ERR_FATAL_AT_LINE(2944, "");
  std::memset(tee, 0, sizeof *tee);
  tee->kind = ULOG_TEE_KIND;
  tee->tee.self = tee;
  tee->tee.lock = CoreMutex_Create(0, 0);
  if (tee->tee.lock == nullptr) ERR_FATAL("no lock for a tee");
  return tee;
}

// Frees a tee whose lock this thread no longer holds, and its last node.
void delete_tee(ULogHandle* tee) {
  if (ULogTeeNode* last = tee->tee.members) CorePool_Free(tee_node_pool(), last);
  CoreMutex_Delete(tee->tee.lock);
  std::memset(tee, 0, sizeof *tee);
  CorePool_Free(tee_object_pool(), tee);
}

bool is_tee_handle(const ULogHandle* h) {
  return h != nullptr && is_tee(h);
}

// Adds every member of tee `from` that `to` lacks.
void add_members_of(ULogHandle* to, ULogHandle* from) {
  tp::core::CoreLockScope to_lock(to->tee.lock);
  tp::core::CoreLockScope from_lock(from->tee.lock);
  for (const ULogTeeNode* n = first_member(from); n != nullptr; n = next_member(n)) {
    if (n->log != nullptr && !holds(to, n->log)) insert_member(to, n->log);
  }
}

// Removes from `tee` each member of tee `remove`, in `remove`'s order.
void remove_members_of(ULogHandle* tee, ULogHandle* remove) {
  tp::core::CoreLockScope lock(remove->tee.lock);
  // The next node is read before the removal: when both are the same tee the
  // removal frees the node being visited.
  for (ULogTeeNode *n = remove->tee.members, *next = nullptr; n != nullptr && tee->tee.count != 0;
       n = next) {
    next = n->next;
    if (n->log == nullptr) ERR_FATAL_AT_LINE(3119, "");
    remove_member(tee, n->log);
  }
}

}  // namespace

ULogHandle* ULogCore_TeeAdd(ULogHandle* a, ULogHandle* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (writes_held(a)) return a;
  if (writes_held(b)) return b;
  (void)tee_object_pool();  // both pools are made by the first call
  ULogHandle* tee = a;
  if (!is_tee(a)) {
    if (a == b) return a;
    tee = new_tee();
    (void)ULogCore_TeeAddMember(tee, a);
  }
  if (is_tee(b)) {
    add_members_of(tee, b);
  } else {
    tp::core::CoreLockScope lock(tee->tee.lock);
    if (!holds(tee, b)) (void)ULogCore_TeeAddMember(tee, b);
  }
  return tee->tee.self;
}

ULogHandle* ULogCore_TeeRemove(ULogHandle* tee, ULogHandle* remove) {
  if (tee == nullptr) return nullptr;
  if (remove == nullptr) return tee;
  if (!is_tee(tee)) {
    if (!is_tee(remove)) return remove == tee ? nullptr : tee;
    tp::core::CoreLockScope lock(remove->tee.lock);
    return holds(remove, tee) ? nullptr : tee;
  }
  const bool taken = tp::core::lock_unless_lockless(tee->tee.lock);
  if (is_tee(remove)) {
    remove_members_of(tee, remove);
  } else {
    remove_member(tee, remove);
  }
  ULogHandle* left = tee->tee.self;
  if (tee->tee.count <= 1) left = tee->tee.count == 1 ? tee->tee.members->log : nullptr;
  tp::core::unlock_if_taken(tee->tee.lock, taken);
  if (left != tee) delete_tee(tee);
  return left;
}

ULogHandle* ULogCore_TeeAddMember(ULogHandle* tee, ULogHandle* log) {
  // A tee as member would make the fan-out write into tees (itself, even).
  if (!is_tee_handle(tee) || log == nullptr || is_tee(log)) return tee;
  tp::core::CoreLockScope lock(tee->tee.lock);
  insert_member(tee, log);
  return tee;
}

ULogHandle* ULogCore_TeeRemoveMember(ULogHandle* tee, ULogHandle* log) {
  if (!is_tee_handle(tee) || log == nullptr) return tee;
  tp::core::CoreLockScope lock(tee->tee.lock);
  remove_member(tee, log);
  return tee;
}

void ULogCore_UnlockMembers(ULogTeeNode* node) {
  if (node == nullptr) return;
  ULogCore_UnlockMembers(next_member(node));
  ULogCore_Unlock(node->log);
}

int32_t ULogTee_Write(ULogHandle* tee, uint32_t length1, const void* part1, uint32_t length2,
                      const void* part2) {
  for_each_member(tee, kFromCursor, [&](ULogHandle* log, const ULogInterface* table, bool enabled) {
    if (enabled && table->write != nullptr) (void)table->write(log, length1, part1, length2, part2);
  });
  return 0;
}

int32_t ULogTee_MultipartBegin(ULogHandle* tee) {
  for_each_member(tee, kFromCursor, [](ULogHandle* log, const ULogInterface* table, bool enabled) {
    if (enabled && table->multipart_begin != nullptr) (void)table->multipart_begin(log);
  });
  return 1;
}

void ULogTee_MultipartEnd(ULogHandle* tee) {
  for_each_member(tee, kFromHead, [](ULogHandle* log, const ULogInterface* table, bool) {
    if (table != nullptr && table->multipart_end != nullptr) table->multipart_end(log);
  });
}

int32_t tp::ulog::tee_get_interface(ULogHandle* tee, const ULogInterface** out) {
  if (out != nullptr) *out = &kTeeInterface;
  for (ULogTeeNode* n = first_member(tee); n != nullptr; n = next_member(n)) {
    if (n->log != nullptr && owner_enabled(n->log)) {
      __atomic_store_n(&tee->tee.cursor, n, __ATOMIC_RELEASE);
      return 1;
    }
  }
  return 0;
}

CorePool* tp::ulog::tee_object_pool() {
  return pools().tees;
}

CorePool* tp::ulog::tee_node_pool() {
  return pools().nodes;
}

void tp::ulog::lock_tee_members(ULogHandle* tee) {
  for (const ULogTeeNode* n = first_member(tee); n != nullptr; n = next_member(n)) {
    ULogCore_Lock(n->log);
  }
}

void tp::ulog::unlock_tee_members(ULogHandle* tee) {
  ULogCore_UnlockMembers(first_member(tee));
}
