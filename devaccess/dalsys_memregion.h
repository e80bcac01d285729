// Device-layer memory objects: a range of memory that a driver or service
// reaches by virtual address.
//
// A memory object is either fresh memory from the default physical pool, or a
// given physical range (typically hardware registers) made visible through
// the kernel's "HWIO_POOL" pool: through a mapping that already exists with
// the same attributes, through a region over the range, or through a virtual
// range that is then mapped explicitly.  With the no-mapping flag the object
// only records the request.  The object keeps the kernel region it made (none
// when it reused a mapping or made no mapping) and frees it on destroy.
//
// Results are DAL_SUCCESS or DAL_ERROR unless said otherwise; bad requests
// write a level-2 record to the event log.  Context: any thread.  Blocks:
// only in the kernel's memory calls.
#pragma once

#include <cstdint>

#include "devaccess/dalsys_objects.h"
#include "platform/platform.h"

using DALSYSMemHandle = void*;

// A physical address that asks for any memory of the default pool.
inline constexpr uint64_t DALSYS_MEM_ADDR_NOT_SPECIFIED = ~uint64_t{0};
// The only virtual address a request may carry: the kernel chooses.
inline constexpr uintptr_t DALSYS_MEM_VIRT_NOT_SPECIFIED = ~uintptr_t{0};

// Bits of the attribute word of DALSYS_MemRegionAlloc.
inline constexpr uint32_t DALSYS_MEM_PROPS_PERM_MASK = 0xC00;  // both: code 3; 0x800: code 1
inline constexpr uint32_t DALSYS_MEM_PROPS_PERM_READ = 0x800;
inline constexpr uint32_t DALSYS_MEM_PROPS_CACHED = 0x80000;      // cache code from the bits below
inline constexpr uint32_t DALSYS_MEM_PROPS_CACHE_CODE_1 = 0x100;  // with 0x80000: code 1
inline constexpr uint32_t DALSYS_MEM_PROPS_CACHE_SHIFT = 4;       // bits 4-8: the cache value
inline constexpr uint32_t DALSYS_MEM_PROPS_CACHE_BITS = 0x1F;
inline constexpr uint32_t DALSYS_MEM_PROPS_NO_MAPPING = 0x400000;  // record the request only

// Largest cache and permission codes a request may carry.
inline constexpr uint8_t DALSYS_MEM_CACHE_CODE_MAX = 3;
inline constexpr uint8_t DALSYS_MEM_PERM_CODE_MAX = 7;

// Region types of the kernel call that maps a range.
inline constexpr uint32_t DALSYS_MEM_REGION_FRESH = VELO_REGION_FRESH;
inline constexpr uint32_t DALSYS_MEM_REGION_PHYSICAL = VELO_REGION_PHYSICAL;
inline constexpr uint32_t DALSYS_MEM_REGION_VIRTUAL = VELO_REGION_VIRTUAL;

// What a caller asks for.
struct DALSYSMemReq {
  uint64_t physical_addr;   // DALSYS_MEM_ADDR_NOT_SPECIFIED: any memory of the default pool
  uintptr_t virtual_addr;   // must be DALSYS_MEM_VIRT_NOT_SPECIFIED
  uint32_t size;            // bytes
  uint8_t cache_code;       // 0..3
  uint8_t permission_code;  // 0..7
  void* object_memory;      // sizeof(DALSYSMemObj) bytes of the caller's, or null
  uint32_t no_mapping;      // non-zero: record the request, map nothing
};

// What an object covers: the request's addresses as the kernel made them.
struct DALSYSMemRegionInfo {
  uint64_t physical_addr;
  uintptr_t virtual_addr;
  uint32_t size;
  uint8_t cache_code;
  uint8_t permission_code;
};

struct DALSYSMemObj {
  DALSYSObjectHeader header;  // type 3; attribute bits 4-19 of the creating attribute word
  velo_mem_region region;     // 0 when a mapping was reused or none was made
  DALSYSMemRegionInfo info;
};

// The answer of DALSYS_MemInfo.
struct DALSYSMemInfo {
  uintptr_t virtual_addr;
  uint32_t physical_addr;  // low 32 bits
  uint32_t size;
  uint32_t mapped_size;  // the size again
  uint32_t attributes;   // the attribute bits 4-19 the object was made with
};

// Makes a memory object from an attribute word.
//   attributes     DALSYS_MEM_PROPS_* bits
//   virtual_addr   DALSYS_MEM_VIRT_NOT_SPECIFIED, else the request fails
//   physical_addr  the range's start, or DALSYS_MEM_ADDR_NOT_SPECIFIED
//   out            receives the handle; cleared first
//   memory         sizeof(DALSYSMemObj) bytes of the caller's, or null
// Returns DAL_SUCCESS (the header then also holds the attribute bits 4-19),
// DAL_ERROR, or the kernel's failure code; *out stays null on failure.
int DALSYS_MemRegionAlloc(uint32_t attributes, uintptr_t virtual_addr, uint64_t physical_addr,
                          uint32_t size, DALSYSMemHandle* out, void* memory);

// Makes a memory object from a request; copies what it covers to *info when
// `info` is not null.  Returns as DALSYS_MemRegionAlloc.  Allocation of the
// object is fatal when the heap is exhausted.
int DALSYS_MemObjectCreate(DALSYSMemHandle* out, const DALSYSMemReq* request,
                           DALSYSMemRegionInfo* info);

// Asks the kernel for the request's memory: fills *info and *region (0 when
// an existing mapping is reused).  Returns DAL_SUCCESS or DAL_ERROR.
int DALSYS_MemAllocVeloRegion(const DALSYSMemReq* request, DALSYSMemRegionInfo* info,
                              velo_mem_region* region);

// Creates one kernel region of `region_type` in `pool` for the request and
// reads back its addresses into *info (the physical address only for types
// other than DALSYS_MEM_REGION_VIRTUAL).  Returns DAL_SUCCESS or DAL_ERROR.
int DALSYS_MemMapVeloRegion(velo_mem_pool pool, uint8_t cache_code, uint32_t region_type,
                            const DALSYSMemReq* request, DALSYSMemRegionInfo* info,
                            velo_mem_region* region);

// Closes `region` (nothing for 0) and, for a virtual range, deletes its
// explicit mapping.
void DALSYS_MemFreeVeloRegion(const DALSYSMemRegionInfo* info, velo_mem_region region);

// Reads what a memory object covers.  Returns DAL_SUCCESS, or DAL_ERROR for a
// handle that is not a live memory object or a null `out`.
int DALSYS_MemInfo(DALSYSMemHandle memory, DALSYSMemInfo* out);

// Destroys a memory object (reached through DALSYS_DestroyObject): frees its
// region, clears its header and frees what the layer allocated.  DAL_ERROR
// when `memory` is not a live memory object.
int DALSYS_DestroyMemObject(DALSYSMemHandle memory);
