// The heap region (sys_sbrk) and the simulated physical memory behind the
// kernel's pools, regions and mappings.
//
// Physical memory is one sparse memfd of 4 GiB: physical address P is file
// offset P, so two mappings of one physical page see the same bytes, as
// hardware registers would.  Fresh regions take physical pages from 2 GiB up.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/immortal.h"
#include "platform/handle4.h"
#include "platform/sim/kernel.h"
#include "platform/velo.h"

namespace {

constexpr uint64_t kPhysSpaceBytes = uint64_t{1} << 32;
static_assert(sizeof(off_t) == 8, "physical addresses reach 2^32: build with _FILE_OFFSET_BITS=64");
// Since next_fresh only grows, the 2 GiB from here to the end of the space is all that fresh
// regions can use in the life of the process.
constexpr uint64_t kFreshPhysBase = uint64_t{1} << 31;
constexpr uint64_t kPageBytes = 4096;
constexpr velo_mem_pool kDefaultPool = 1;
constexpr velo_mem_pool kHwioPool = 2;
// The chip register page: its first word's high half is the SoC id.
constexpr uint64_t kChipRegisterAddr = 0x01FC8000;
// The high half, 0xA00C, is the SoC id. phys_fd writes this word when it creates the file, and
// set_phys_word can replace it later.
constexpr uint32_t kDefaultChipRegister = 0xA00C0100;

// attr is the caller's request completed with the addresses that were chosen. attr.size keeps the
// size as asked, while mapped_bytes is the page-rounded length that munmap needs.
struct Region {
  velo_mem_region_attr attr;
  uint64_t mapped_bytes;
};

// cache_attr and permission are only recorded for velo_mem_mapping_query to report. map_physical
// maps pages readable and writable whatever they say.
struct Mapping {
  uint64_t physical;
  uint64_t size;
  uint32_t cache_attr;
  uint32_t permission;
};

// Regions and mappings are separate maps because a virtual region has no physical pages until
// velo_mem_mapping_create adds them, and queries by physical address walk mappings alone.
struct PhysicalMemory {
  std::mutex mu;
  int fd = -1;                                   // guarded by mu
  uint64_t next_fresh = kFreshPhysBase;          // guarded by mu
  velo_mem_region next_region = 1;               // guarded by mu
  std::map<velo_mem_region, Region> regions;     // guarded by mu
  std::map<uintptr_t, Mapping> mappings;         // by virtual address; guarded by mu
  bool fail_region_create = false;               // guarded by mu
};

PhysicalMemory& phys() {
  return tp::sim::internal::immortal<PhysicalMemory>();
}

// The caller must hold p.mu. The file is created on first use, and after a failure fd stays -1, so
// the next call tries again.
int phys_fd(PhysicalMemory& p) {
  if (p.fd < 0) {
    p.fd = memfd_create("tp-physical", MFD_CLOEXEC);
    // The file needs its full length up front, because touching a mapped page beyond the end of a
    // file raises SIGBUS. It stays sparse, so untouched pages cost no memory.
    if (p.fd >= 0 && ftruncate(p.fd, static_cast<off_t>(kPhysSpaceBytes)) != 0) {
      close(p.fd);
      p.fd = -1;
    }
    if (p.fd >= 0) {
      (void)!pwrite(p.fd, &kDefaultChipRegister, sizeof kDefaultChipRegister,
                    static_cast<off_t>(kChipRegisterAddr));
    }
  }
  return p.fd;
}

// Rounds up to whole pages: 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays 0.
uint64_t page_round(uint64_t bytes) { return (bytes + kPageBytes - 1) & ~(kPageBytes - 1); }

// The caller must hold p.mu. MAP_SHARED is what lets two mappings of one page see each other's
// writes. A non-null `at` adds MAP_FIXED, which replaces whatever is mapped there, so physical
// pages can be laid over a reserved virtual range.
void* map_physical(PhysicalMemory& p, void* at, uint64_t physical, uint64_t size) {
  const int fd = phys_fd(p);
  if (fd < 0 || physical + size > kPhysSpaceBytes) return MAP_FAILED;
  const int fixed = at != nullptr ? MAP_FIXED : 0;
  return mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | fixed, fd,
              static_cast<off_t>(physical));
}

struct HeapRegion {
  std::mutex mu;
  size_t size = 128u << 20;  // guarded by mu
  void* start = nullptr;     // guarded by mu
  bool fail = false;         // guarded by mu
};

HeapRegion& heap_region() {
  return tp::sim::internal::immortal<HeapRegion>();
}

}  // namespace

// The increment is not used as a size: zero asks for the start of a region already handed out, and
// any other value asks for the whole region.
void* sys_sbrk(intptr_t increment) {
  void* const failed = reinterpret_cast<void*>(intptr_t{-1});
  HeapRegion& h = heap_region();
  std::lock_guard lock(h.mu);
  if (increment == 0) return h.start != nullptr ? h.start : failed;
  // The region is handed out once, whole: the default heap owns it for life.
  if (h.start != nullptr || h.fail) return failed;
  void* start = mmap(nullptr, h.size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) return failed;
  // Only an address is returned, so the region's first word tells the taker how long it is.
  const uint32_t size_word = static_cast<uint32_t>(h.size);
  std::memcpy(start, &size_word, sizeof size_word);
  h.start = start;
  return start;
}

int velo_mem_pool_attach(const char* name, velo_mem_pool* out) {
  if (name == nullptr || out == nullptr) return -1;
  if (std::strcmp(name, "DEFAULT_PHYSPOOL") == 0) {
    *out = kDefaultPool;
  } else if (std::strcmp(name, "HWIO_POOL") == 0) {
    *out = kHwioPool;
  } else {
    return -1;
  }
  return 0;
}

void velo_mem_region_attr_init(velo_mem_region_attr* attr) {
  std::memset(attr, 0, sizeof *attr);
  attr->type = VELO_REGION_FRESH;
  attr->permission = 3;
}

int velo_mem_region_create(velo_mem_region* out, uint32_t size, velo_mem_pool pool,
                           const velo_mem_region_attr* attr) {
  if (out == nullptr || attr == nullptr || size == 0 ||
      (pool != kDefaultPool && pool != kHwioPool)) {
    return -1;
  }
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  if (p.fail_region_create) return -1;
  // page_round works in 64 bits, so a size of 0xFFFFFFFF rounds to 0x100000000 instead of wrapping
  // to 0.
  Region region{*attr, page_round(size)};
  void* virt = MAP_FAILED;
  switch (attr->type) {
    case VELO_REGION_FRESH:
      region.attr.physical_addr = p.next_fresh;
      virt = map_physical(p, nullptr, p.next_fresh, region.mapped_bytes);
      // Advances only on success, so a failed create uses up no physical pages. From a new start,
      // a region of 0x100000 bytes sits at 0x80000000 and the next one at 0x80100000.
      if (virt != MAP_FAILED) p.next_fresh += region.mapped_bytes;
      break;
    case VELO_REGION_PHYSICAL:
      // Turns a page number into a byte address: 0x1FC8 becomes 0x01FC8000.
      region.attr.physical_addr = attr->physical_page << 12;
      virt = map_physical(p, nullptr, region.attr.physical_addr, region.mapped_bytes);
      break;
    case VELO_REGION_VIRTUAL:
      region.attr.physical_addr = 0;
      // PROT_NONE only reserves addresses: touching them faults until velo_mem_mapping_create puts
      // physical pages there.
      virt = mmap(nullptr, region.mapped_bytes, PROT_NONE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      break;
    default:
      return -1;
  }
  // Handle, maps and *out are touched only below this point, so a failed create leaves nothing to
  // undo.
  if (virt == MAP_FAILED) return -1;
  region.attr.virtual_addr = reinterpret_cast<uintptr_t>(virt);
  region.attr.size = size;
  // A virtual region has no physical pages yet. An entry for it would make a query for physical
  // address 0 find memory that is not there.
  if (attr->type != VELO_REGION_VIRTUAL) {
    p.mappings[region.attr.virtual_addr] = {region.attr.physical_addr, region.mapped_bytes,
                                            attr->cache_attr, attr->permission};
  }
  const velo_mem_region handle = p.next_region++;
  p.regions[handle] = region;
  *out = handle;
  return 0;
}

int velo_mem_region_get_attr(velo_mem_region region, velo_mem_region_attr* attr) {
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  auto it = p.regions.find(region);
  if (it == p.regions.end() || attr == nullptr) return -1;
  *attr = it->second.attr;
  return 0;
}

int velo_mem_region_close(velo_mem_region region) {
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  auto it = p.regions.find(region);
  if (it == p.regions.end()) return -1;
  const uintptr_t virt = it->second.attr.virtual_addr;
  // Uses the rounded length, so the last partial page goes too. The erase below does nothing for a
  // virtual region without a mapping at its base.
  munmap(reinterpret_cast<void*>(virt), it->second.mapped_bytes);
  p.mappings.erase(virt);
  p.regions.erase(it);
  return 0;
}

// The whole range must lie inside one mapping; neighbouring mappings are not joined. If several
// cover it, the one at the lowest virtual address wins, since the map is ordered by that. Each
// output pointer may be null.
int velo_mem_mapping_query(uint64_t physical_addr, uint32_t size, uintptr_t* virtual_addr,
                           uint32_t* cache_attr, uint32_t* permission) {
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  for (const auto& [virt, m] : p.mappings) {
    if (physical_addr >= m.physical && physical_addr + size <= m.physical + m.size) {
      if (virtual_addr != nullptr) *virtual_addr = virt + (physical_addr - m.physical);
      if (cache_attr != nullptr) *cache_attr = m.cache_attr;
      if (permission != nullptr) *permission = m.permission;
      return 0;
    }
  }
  return -1;
}

int velo_mem_mapping_create(uintptr_t virtual_addr, uint64_t physical_addr, uint32_t size,
                            uint32_t cache_attr, uint32_t permission) {
  // OR-ing the addresses tests both at once: a low bit set in either one means it is not
  // page-aligned.
  if ((virtual_addr | physical_addr) & (kPageBytes - 1)) return -1;
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  const uint64_t bytes = page_round(size);
  // A size of 0 fails here, because mmap rejects an empty length.
  if (map_physical(p, reinterpret_cast<void*>(virtual_addr), physical_addr, bytes) == MAP_FAILED) {
    return -1;
  }
  p.mappings[virtual_addr] = {physical_addr, bytes, cache_attr, permission};
  return 0;
}

int velo_mem_mapping_delete(uintptr_t virtual_addr, uint32_t size) {
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  // The key is the exact start of the mapping, so an address inside it is refused.
  if (p.mappings.erase(virtual_addr) == 0) return -1;
  // The virtual range stays reserved until its region is closed.
  mmap(reinterpret_cast<void*>(virtual_addr), page_round(size), PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  return 0;
}

namespace tp::sim::internal {

// Words of the memory methods: 50 (name, velo_mem_pool* out); 51 (out, size,
// pool, attr*); 53 (region, attr* out); 54 (region); 55 (physical high, low,
// size, virtual* out, cache* out, permission* out); 56 (create 1 / delete 0,
// virtual, physical high, low, size, cache, permission).
int memory_invoke(uint32_t method, std::span<const dak_word> w) {
  // Missing words read as null or 0, so a short argument list reaches the called function's own
  // checks instead of reading past the span.
  auto ptr = [&](size_t i) { return i < w.size() ? reinterpret_cast<void*>(w[i]) : nullptr; };
  auto u32 = [&](size_t i) { return i < w.size() ? static_cast<uint32_t>(w[i]) : 0u; };
  // The high word comes first: words 1 and 0x2000 make 0x100002000.
  auto u64 = [&](size_t i) { return (uint64_t{u32(i)} << 32) | u32(i + 1); };
  switch (method) {
    case 50:
      return velo_mem_pool_attach(static_cast<const char*>(ptr(0)),
                                  static_cast<velo_mem_pool*>(ptr(1)));
    case 51:
      return velo_mem_region_create(static_cast<velo_mem_region*>(ptr(0)), u32(1),
                                    static_cast<velo_mem_pool>(u32(2)),
                                    static_cast<const velo_mem_region_attr*>(ptr(3)));
    case 53:
      return velo_mem_region_get_attr(static_cast<velo_mem_region>(u32(0)),
                                      static_cast<velo_mem_region_attr*>(ptr(1)));
    case 54:
      return velo_mem_region_close(static_cast<velo_mem_region>(u32(0)));
    case 55:
      return velo_mem_mapping_query(u64(0), u32(2), static_cast<uintptr_t*>(ptr(3)),
                                    static_cast<uint32_t*>(ptr(4)),
                                    static_cast<uint32_t*>(ptr(5)));
    case 56:
      // Both forms share one layout, so delete finds its size in word 4 and ignores the physical
      // address. The virtual address is taken whole, since u32 would cut it to 32 bits.
      return u32(0) != 0 ? velo_mem_mapping_create(w.size() > 1 ? w[1] : 0, u64(2), u32(4),
                                                   u32(5), u32(6))
                         : velo_mem_mapping_delete(w.size() > 1 ? w[1] : 0, u32(4));
    default:
      return DAK_ERR_NO_METHOD;
  }
}

}  // namespace tp::sim::internal

namespace tp::sim {

// Matters only before the region is handed out, as sys_sbrk reads the size when it maps the
// memory.
void set_heap_region_size(size_t bytes) {
  std::lock_guard lock(heap_region().mu);
  heap_region().size = bytes;
}

void fail_heap_region(bool fail) {
  std::lock_guard lock(heap_region().mu);
  heap_region().fail = fail;
}

// Writes through the file, so the word shows up in existing mappings of that page and in later
// ones.
void set_phys_word(uint64_t physical_addr, uint32_t value) {
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  const int fd = phys_fd(p);
  if (fd >= 0) (void)!pwrite(fd, &value, sizeof value, static_cast<off_t>(physical_addr));
}

// Gives 0 for a word that was never written, and also when the file could not be created.
uint32_t phys_word(uint64_t physical_addr) {
  PhysicalMemory& p = phys();
  std::lock_guard lock(p.mu);
  uint32_t value = 0;
  const int fd = phys_fd(p);
  if (fd >= 0) (void)!pread(fd, &value, sizeof value, static_cast<off_t>(physical_addr));
  return value;
}

void fail_region_create(bool fail) {
  std::lock_guard lock(phys().mu);
  phys().fail_region_create = fail;
}

// Counts open regions of every type; mappings made by velo_mem_mapping_create are not included.
uint32_t live_region_count() {
  std::lock_guard lock(phys().mu);
  return static_cast<uint32_t>(phys().regions.size());
}

}  // namespace tp::sim
