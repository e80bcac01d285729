// Device-layer memory objects: the attribute word, the kernel regions and
// mappings behind an object, and its destroy.
//
// The two pools are attached on first need and the handles kept; attaching
// is idempotent in the kernel, so two threads racing on the first attach
// store the same handle.
#include <atomic>
#include <iterator>

#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_memregion.h"
#include "devaccess/dalsys_object_internal.h"

namespace {

constexpr uint32_t kPageShift = 12;
// Bit of a kernel cache attribute word that says the attribute is given.
constexpr uint32_t kCacheAttrGiven = 0x10;
// Bits of a kernel cache attribute word that hold the attribute itself.
constexpr uint32_t kCacheAttrValueMask = 0xF;

// The kernel's cache attribute, indexed by cache code 0..3.
constexpr uint32_t kKernelCacheAttr[] = {4, 6, 7, 5};
// DALSYS_MemMapVeloRegion checks a cache code only against DALSYS_MEM_CACHE_CODE_MAX before
// indexing this table, so raising that limit without adding an entry must not build.
static_assert(std::size(kKernelCacheAttr) == DALSYS_MEM_CACHE_CODE_MAX + 1);

// Cache code of an attribute word with 0x80000 and without 0x100, indexed by
// the value of bits 4-8; values from 8 up give 0.
constexpr uint8_t kCacheCodeByValue[] = {0, 0, 3, 2, 1, 0, 0, 2};

class AttachedPool {
 public:
  constexpr explicit AttachedPool(const char* name) : name_(name) {}

  // The pool's handle; attaches until an attach succeeds.
  bool get(velo_mem_pool* out) {
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // stored handle, which is why the handle itself can be read relaxed.
    if (!attached_.load(std::memory_order_acquire)) {
      velo_mem_pool pool = 0;
      // A failed attach leaves the flag false and *out untouched, so the next call tries again.
      if (velo_mem_pool_attach(name_, &pool) != 0) return false;
      pool_.store(pool, std::memory_order_relaxed);
      // The flag must be set after the handle; the other way round a second thread could read the
      // initial 0 as a pool.
      attached_.store(true, std::memory_order_release);
    }
    *out = pool_.load(std::memory_order_relaxed);
    return true;
  }

 private:
  const char* const name_;
  // Kept apart from the handle, so that no handle value has to mean "not attached".
  std::atomic<bool> attached_{false};
  std::atomic<velo_mem_pool> pool_{0};
};

// The constexpr constructor lets both pools be initialized at compile time, so they are usable
// even from another file's static initializers.
AttachedPool hwio_pool("HWIO_POOL");
AttachedPool default_pool("DEFAULT_PHYSPOOL");

// Both bits (0xC00) give 3 and 0x800 alone gives 1. The lower bit alone (0x400) grants nothing and
// gives 0, the same as no bits.
uint8_t permission_code(uint32_t attributes) {
  const uint32_t bits = attributes & DALSYS_MEM_PROPS_PERM_MASK;
  if (bits == DALSYS_MEM_PROPS_PERM_MASK) return 3;
  if (bits == DALSYS_MEM_PROPS_PERM_READ) return 1;
  return 0;
}

// Without 0x80000 the other cache bits are ignored. For example 0x80030 has value 3, which the
// table turns into code 2, while 0x80C80 has value 8, past the table's end, and gives 0.
uint8_t cache_code(uint32_t attributes) {
  if ((attributes & DALSYS_MEM_PROPS_CACHED) == 0) return 0;
  // 0x100 is also the top bit of the five-bit value, so it has to be tested first; past this line
  // the value is at most 15.
  if ((attributes & DALSYS_MEM_PROPS_CACHE_CODE_1) != 0) return 1;
  const uint32_t value = (attributes >> DALSYS_MEM_PROPS_CACHE_SHIFT) & DALSYS_MEM_PROPS_CACHE_BITS;
  return value < std::size(kCacheCodeByValue) ? kCacheCodeByValue[value] : 0;
}

DALSYSMemRegionInfo info_of(const DALSYSMemReq& request) {
  return {request.physical_addr, request.virtual_addr, request.size, request.cache_code,
          request.permission_code};
}

// Maps the request's physical range onto a virtual range of its own, then
// maps the range explicitly.  The virtual region is deleted again when the
// mapping fails.
int map_explicitly(velo_mem_pool hwio, const DALSYSMemReq& request, DALSYSMemRegionInfo* info,
                   velo_mem_region* region) {
  // A virtual region leaves info->physical_addr as the request had it and supplies only the
  // address and size of the range. On failure nothing was made, so there is nothing to undo.
  const int result = DALSYS_MemMapVeloRegion(hwio, request.cache_code, DALSYS_MEM_REGION_VIRTUAL,
                                             &request, info, region);
  if (result != DAL_SUCCESS) return result;
  // The index is in range because DALSYS_MemMapVeloRegion has already refused codes above 3.
  const uint32_t cache_attr = kKernelCacheAttr[request.cache_code] | kCacheAttrGiven;
  if (velo_mem_mapping_create(info->virtual_addr, request.physical_addr, request.size, cache_attr,
                              request.permission_code) == 0) {
    return DAL_SUCCESS;
  }
  // The callers do not free a region on failure, so it has to be closed here or the virtual range
  // would leak.
  velo_mem_region_close(*region);
  *region = 0;
  return DAL_ERROR;
}

}  // namespace

int DALSYS_MemMapVeloRegion(velo_mem_pool pool, uint8_t cache_code, uint32_t region_type,
                            const DALSYSMemReq* request, DALSYSMemRegionInfo* info,
                            velo_mem_region* region) {
  if (cache_code > DALSYS_MEM_CACHE_CODE_MAX) return DAL_ERROR;
  velo_mem_region_attr attr;
  velo_mem_region_attr_init(&attr);
  attr.type = region_type;
  // The kernel takes a page number, not a byte address: 0x01FC8000 becomes 0x1FC8. The offset
  // within the page is dropped, so 0x01FC8004 gives the same page. Without an address the field
  // keeps its initial value.
  if (request->physical_addr != DALSYS_MEM_ADDR_NOT_SPECIFIED) {
    attr.physical_page = request->physical_addr >> kPageShift;
  }
  attr.cache_attr = kKernelCacheAttr[cache_code] | kCacheAttrGiven;
  velo_mem_region made = 0;
  if (velo_mem_region_create(&made, request->size, pool, &attr) != 0) return DAL_ERROR;
  velo_mem_region_attr got;
  // The region exists by now but the caller has no handle to it yet, so a failed read must close
  // it here.
  if (velo_mem_region_get_attr(made, &got) != 0) {
    velo_mem_region_close(made);
    return DAL_ERROR;
  }
  info->virtual_addr = got.virtual_addr;
  // The kernel's size replaces the requested one; DALSYS_MemFreeVeloRegion later passes this size
  // when it deletes an explicit mapping.
  info->size = got.size;
  if (region_type != DALSYS_MEM_REGION_VIRTUAL) info->physical_addr = got.physical_addr;
  *region = made;
  return DAL_SUCCESS;
}

// Tries the cheapest source first. A request without a physical address gets fresh memory.
// Otherwise a matching existing mapping is reused, then a region over the range is tried when no
// mapping was found, and an explicit mapping is the last resort.
int DALSYS_MemAllocVeloRegion(const DALSYSMemReq* request, DALSYSMemRegionInfo* info,
                              velo_mem_region* region) {
  if (request->virtual_addr != DALSYS_MEM_VIRT_NOT_SPECIFIED) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Cannot specify virtual address- pMemReq:0x%x", __func__, request);
    return DAL_ERROR;
  }
  velo_mem_pool hwio = 0;
  if (!hwio_pool.get(&hwio)) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Cannot attach to HWIO pool", __func__);
    return DAL_ERROR;
  }
  // Checked before the mapping query, because the comparison after it indexes kKernelCacheAttr
  // with this code.
  if (request->cache_code > DALSYS_MEM_CACHE_CODE_MAX) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Unsupported cache type: 0x%x", __func__, request->cache_code);
    return DAL_ERROR;
  }
  *info = info_of(*request);
  *region = 0;
  if (request->physical_addr == DALSYS_MEM_ADDR_NOT_SPECIFIED) {
    velo_mem_pool pool = 0;
    if (!default_pool.get(&pool)) {
      DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                      "%s: Cannot attach to default pool", __func__);
      return DAL_ERROR;
    }
    return DALSYS_MemMapVeloRegion(pool, request->cache_code, DALSYS_MEM_REGION_FRESH, request,
                                   info, region);
  }
  if (request->permission_code > DALSYS_MEM_PERM_CODE_MAX) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Unsupported permission: 0x%x", __func__, request->permission_code);
    return DAL_ERROR;
  }
  uintptr_t found = 0;
  uint32_t found_cache = 0;
  uint32_t found_permission = 0;
  if (velo_mem_mapping_query(request->physical_addr, request->size, &found, &found_cache,
                             &found_permission) == 0) {
    // Only the low four bits are compared, since the word from the kernel may also carry the 0x10
    // bit: 0x14 counts as attribute 4, which is cache code 0.
    if ((found_cache & kCacheAttrValueMask) == kKernelCacheAttr[request->cache_code] &&
        found_permission == request->permission_code) {
      // *region stays 0 here, so destroying this object leaves the mapping to whoever made it. The
      // address is valid only as long as that owner keeps it.
      info->virtual_addr = found;
      return DAL_SUCCESS;
    }
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_WARNING,
                    "%s: memory region found but attributes not match- pMemReq:0x%x", __func__,
                    request);
  } else if (DALSYS_MemMapVeloRegion(hwio, request->cache_code, DALSYS_MEM_REGION_PHYSICAL, request,
                                     info, region) == DAL_SUCCESS) {
    return DAL_SUCCESS;
  }
  // Reached in two cases: the range is mapped with other attributes, or a physical region over it
  // could not be made.
  return map_explicitly(hwio, *request, info, region);
}

void DALSYS_MemFreeVeloRegion(const DALSYSMemRegionInfo* info, velo_mem_region region) {
  if (region == 0) return;
  velo_mem_region_attr attr;
  // The type must be read before the close, as the handle cannot be queried afterwards. It decides
  // whether an explicit mapping has to go as well.
  if (velo_mem_region_get_attr(region, &attr) != 0) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_WARNING,
                    "%s: Unable to get memory attributes", __func__);
    return;
  }
  velo_mem_region_close(region);
  if (attr.type == DALSYS_MEM_REGION_VIRTUAL)
    velo_mem_mapping_delete(info->virtual_addr, info->size);
}

int DALSYS_MemObjectCreate(DALSYSMemHandle* out, const DALSYSMemReq* request,
                           DALSYSMemRegionInfo* info) {
  if (out == nullptr || request == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Failed- phMem:0x%x pMemReq:0x%x", __func__, out, request);
    return DAL_ERROR;
  }
  *out = nullptr;
  auto* object = tp::dalsys::object_memory<DALSYSMemObj>(request->object_memory);
  if (object == nullptr) return DAL_ERROR;
  // OR keeps the layer-allocated bit that object_memory may have set; losing it would leak the
  // object on destroy.
  object->header.info |= DALSYS_OBJ_TYPE_MEM;
  object->header.self = object;
  if (request->no_mapping != 0) {
    object->info = info_of(*request);
  } else {
    const int result = DALSYS_MemAllocVeloRegion(request, &object->info, &object->region);
    if (result != DAL_SUCCESS) {
      // Clearing the header also clears the self pointer, so caller memory from a failed create is
      // not taken for a live object.
      tp::dalsys::clear_object_memory(&object->header);
      return result;
    }
  }
  *out = object;
  if (info != nullptr) *info = object->info;
  return DAL_SUCCESS;
}

int DALSYS_MemRegionAlloc(uint32_t attributes, uintptr_t virtual_addr, uint64_t physical_addr,
                          uint32_t size, DALSYSMemHandle* out, void* memory) {
  DALSYSMemReq request{};
  request.physical_addr = physical_addr;
  request.virtual_addr = virtual_addr;
  request.size = size;
  request.cache_code = cache_code(attributes);
  request.permission_code = permission_code(attributes);
  request.object_memory = memory;
  request.no_mapping = (attributes & DALSYS_MEM_PROPS_NO_MAPPING) != 0 ? 1 : 0;
  const int result = DALSYS_MemObjectCreate(out, &request, nullptr);
  if (result == DAL_SUCCESS) {
    // Done only on success, because *out is null otherwise. The no-mapping bit 0x400000 lies above
    // bits 4-19 and is not kept.
    static_cast<DALSYSMemObj*>(*out)->header.info |= attributes & DALSYS_OBJ_ATTR_MASK;
  }
  return result;
}

int DALSYS_MemInfo(DALSYSMemHandle memory, DALSYSMemInfo* out) {
  const auto* object = tp::dalsys::object_of<DALSYSMemObj>(memory, DALSYS_OBJ_TYPE_MEM);
  if (object == nullptr || out == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: Failed- pMemInfo:0x%x",
                    __func__, out);
    return DAL_ERROR;
  }
  out->virtual_addr = object->info.virtual_addr;
  out->physical_addr = static_cast<uint32_t>(object->info.physical_addr);
  out->size = object->info.size;
  out->mapped_size = object->info.size;
  out->attributes = tp::dalsys::object_attributes(object->header);
  return DAL_SUCCESS;
}

int DALSYS_DestroyMemObject(DALSYSMemHandle memory) {
  auto* object = tp::dalsys::object_of<DALSYSMemObj>(memory, DALSYS_OBJ_TYPE_MEM);
  if (object == nullptr) return DAL_ERROR;
  // The region goes first: its handle and addresses live inside the object, whose memory the next
  // call may free.
  DALSYS_MemFreeVeloRegion(&object->info, object->region);
  tp::dalsys::clear_object_memory(&object->header);
  return DAL_SUCCESS;
}
