/*
 * Runs memory objects against a simulated kernel and checks both the object's own record and what
 * the kernel reports for the same physical address. Table-driven suites cover the translation of
 * the attribute word, the kernel cache attribute and refused requests; single tests cover reuse,
 * explicit mappings, fresh memory and failure clean-up. The fixture places a known word in a
 * simulated physical page, so a read through a mapping proves which page lies behind it. The count
 * of live regions serves as the leak check, so tests destroy what they create, borrowers before
 * owners.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devaccess/dalsys_test_support.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using tp::dalsys::testing::format_since;
using tp::dalsys::testing::formats_since;
using tp::dalsys::testing::record_at_index;
using tp::dalsys::testing::write_index;

constexpr uint64_t kRegisterPage = 0x01FC8000;
constexpr uint32_t kRegisterWord = 0xA00C0100;
constexpr uint32_t kRegisterAttrs = 0x80C80;  // permission 3, cache code 0
constexpr uint32_t kPage = 4096;

// A plain cast without the type check of object_of, so it is only for handles that a successful
// create returned.
DALSYSMemObj* object(DALSYSMemHandle handle) {
  return static_cast<DALSYSMemObj*>(handle);
}

// Volatile forces a real load through the mapping, as for a hardware register.
uint32_t read_word(uintptr_t virtual_addr) {
  return *reinterpret_cast<const volatile uint32_t*>(virtual_addr);
}

// The kernel's mapping of a physical address: virtual address, cache and
// permission words.
struct Mapping {
  bool found;
  uintptr_t virtual_addr;
  uint32_t cache_attr;
  uint32_t permission;
};

// Asks about four bytes, enough to identify the page. Callers must test found first, since the
// other fields mean nothing when the query fails.
Mapping mapping_of(uint64_t physical_addr) {
  Mapping m{};
  m.found =
      velo_mem_mapping_query(physical_addr, 4, &m.virtual_addr, &m.cache_attr, &m.permission) == 0;
  return m;
}

class DalsysMemRegion : public ::testing::Test {
 protected:
  void SetUp() override { tp::sim::set_phys_word(kRegisterPage, kRegisterWord); }

  // A failed expectation does not stop the test and the handle stays null, so tests assert on the
  // result before they look inside the object.
  DALSYSMemHandle alloc(uint32_t attributes, uint64_t physical_addr,
                        uintptr_t virtual_addr = DALSYS_MEM_VIRT_NOT_SPECIFIED) {
    DALSYSMemHandle handle = nullptr;
    EXPECT_EQ(
        DALSYS_MemRegionAlloc(attributes, virtual_addr, physical_addr, kPage, &handle, nullptr),
        DAL_SUCCESS);
    return handle;
  }
};

// ---------------------------------------------------------------- attribute word

struct AttributeCase {
  const char* name;
  uint32_t attributes;
  uint8_t permission_code;
  uint8_t cache_code;
};

// The rows walk the value in bits 4-8 with 0x80000 set: 0x80020 is value 2 and gives code 3, while
// 8 and 15 lie past the translation table and give 0. 0x80120 also holds value 2, but bit 0x100
// decides first and gives code 1. RegisterPage combines both permission bits with value 8.
const AttributeCase kAttributeCases[] = {
    {"RegisterPage", 0x80C80, 3, 0},
    {"NoPermissionBits", 0x000, 0, 0},
    {"ReadBitAlone", 0x800, 1, 0},
    {"LowPermissionBitAlone", 0x400, 0, 0},
    {"CacheBitsIgnoredWithout80000", 0x020, 0, 0},
    {"CacheValue0", 0x80000, 0, 0},
    {"CacheValue1", 0x80010, 0, 0},
    {"CacheValue2", 0x80020, 0, 3},
    {"CacheValue3", 0x80030, 0, 2},
    {"CacheValue4", 0x80040, 0, 1},
    {"CacheValue5", 0x80050, 0, 0},
    {"CacheValue6", 0x80060, 0, 0},
    {"CacheValue7", 0x80070, 0, 2},
    {"CacheValue8", 0x80080, 0, 0},
    {"CacheValue15", 0x800F0, 0, 0},
    {"Bit100WinsOverValue", 0x80120, 0, 1},
    {"Bit100WithoutCachedBit", 0x00100, 0, 0},
};

class DalsysMemAttributes : public DalsysMemRegion,
                            public ::testing::WithParamInterface<AttributeCase> {};

// With the no-mapping flag the object records the request as translated and
// the kernel is never asked: region creation is made to fail to prove it.
TEST_P(DalsysMemAttributes, TranslateIntoTheRequestWithoutKernelCalls) {
  const AttributeCase& c = GetParam();
  tp::sim::fail_region_create(true);
  // Added here so that the table shows only the bits under test.
  const uint32_t attributes = c.attributes | DALSYS_MEM_PROPS_NO_MAPPING;

  DALSYSMemHandle handle = alloc(attributes, kRegisterPage);
  ASSERT_NE(handle, nullptr);
  const DALSYSMemObj& o = *object(handle);
  EXPECT_EQ(o.info.permission_code, c.permission_code);
  EXPECT_EQ(o.info.cache_code, c.cache_code);
  EXPECT_EQ(o.info.physical_addr, kRegisterPage) << "the information is the request";
  EXPECT_EQ(o.info.virtual_addr, DALSYS_MEM_VIRT_NOT_SPECIFIED);
  EXPECT_EQ(o.region, 0);
  EXPECT_FALSE(mapping_of(kRegisterPage).found);

  DALSYSMemInfo info{};
  ASSERT_EQ(DALSYS_MemInfo(handle, &info), DAL_SUCCESS);
  // Masked, because the no-mapping flag itself lies outside the attribute bits that the header
  // keeps.
  EXPECT_EQ(info.attributes, attributes & DALSYS_OBJ_ATTR_MASK);
  EXPECT_EQ(info.size, kPage);
  EXPECT_EQ(info.mapped_size, kPage);
  EXPECT_EQ(DALSYS_DestroyObject(handle), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysMemAttributes, ::testing::ValuesIn(kAttributeCases),
                         tp::testing::CaseName());

struct KernelCacheCase {
  const char* name;
  uint32_t attributes;
  uint32_t kernel_cache_attr;  // with the "given" bit 0x10
};

// Rows are in order of cache code, not of attribute word. For example 0x80040 has value 4, which
// is cache code 1, kernel attribute 6, and with the 0x10 bit 0x16.
const KernelCacheCase kKernelCacheCases[] = {
    {"Code0", 0x80000, 0x14},
    {"Code1", 0x80040, 0x16},
    {"Code2", 0x80030, 0x17},
    {"Code3", 0x80020, 0x15},
};

class DalsysMemKernelCache : public DalsysMemRegion,
                             public ::testing::WithParamInterface<KernelCacheCase> {};

TEST_P(DalsysMemKernelCache, FreshRegionCarriesTheKernelAttribute) {
  DALSYSMemHandle handle = alloc(GetParam().attributes, DALSYS_MEM_ADDR_NOT_SPECIFIED);
  ASSERT_NE(handle, nullptr);
  const DALSYSMemObj& o = *object(handle);
  EXPECT_NE(o.region, 0);
  EXPECT_NE(o.info.physical_addr, DALSYS_MEM_ADDR_NOT_SPECIFIED) << "the kernel's page is kept";
  // Looks the mapping up by the page the kernel picked, so a wrong physical address in the object
  // would show here.
  const Mapping m = mapping_of(o.info.physical_addr);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.virtual_addr, o.info.virtual_addr);
  EXPECT_EQ(m.cache_attr, GetParam().kernel_cache_attr);
  EXPECT_EQ(DALSYS_DestroyObject(handle), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysMemKernelCache, ::testing::ValuesIn(kKernelCacheCases),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- physical ranges

TEST_F(DalsysMemRegion, RegisterPageIsMappedThroughTheHwioPool) {
  DALSYSMemHandle handle = alloc(kRegisterAttrs, kRegisterPage);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(tp::sim::live_region_count(), 1u);

  DALSYSMemInfo info{};
  ASSERT_EQ(DALSYS_MemInfo(handle, &info), DAL_SUCCESS);
  EXPECT_EQ(info.physical_addr, kRegisterPage);
  // Needs no mask: the set bits of 0x80C80 all lie within bits 4-19.
  EXPECT_EQ(info.attributes, kRegisterAttrs);
  EXPECT_EQ(read_word(info.virtual_addr), kRegisterWord);
  const Mapping m = mapping_of(kRegisterPage);
  EXPECT_EQ(m.cache_attr, 0x14u) << "cache code 0 is kernel attribute 4";
  EXPECT_EQ(m.permission, 3u);

  EXPECT_EQ(DALSYS_DestroyObject(handle), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
  // Closing a physical region takes its mapping away too, so no separate delete is needed.
  EXPECT_FALSE(mapping_of(kRegisterPage).found);
}

TEST_F(DalsysMemRegion, ExistingMappingIsReusedAndItsDestroyClosesNoRegion) {
  DALSYSMemHandle first = alloc(kRegisterAttrs, kRegisterPage);
  DALSYSMemHandle second = alloc(kRegisterAttrs, kRegisterPage);
  ASSERT_NE(second, nullptr);
  // Region 0 marks a borrowed mapping; this is what keeps the destroy below from closing the first
  // object's region.
  EXPECT_EQ(object(second)->region, 0);
  EXPECT_EQ(object(second)->info.virtual_addr, object(first)->info.virtual_addr);
  EXPECT_EQ(tp::sim::live_region_count(), 1u);

  EXPECT_EQ(DALSYS_DestroyObject(second), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 1u) << "the first object's region stays";
  EXPECT_EQ(read_word(object(first)->info.virtual_addr), kRegisterWord);
  // The owner goes last, since the second object used its mapping.
  EXPECT_EQ(DALSYS_DestroyObject(first), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

TEST_F(DalsysMemRegion, MappingWithOtherAttributesGetsAnExplicitMappingOfItsOwn) {
  DALSYSMemHandle first = alloc(kRegisterAttrs, kRegisterPage);
  const uint32_t before = write_index();
  // The query finds the first object's mapping with permission 3, which differs from 1. The code
  // then skips the physical region and makes a virtual range for the same page.
  DALSYSMemHandle read_only = alloc(0x80800, kRegisterPage);  // permission 1
  ASSERT_NE(read_only, nullptr);
  EXPECT_THAT(formats_since(before),
              Contains("%s: memory region found but attributes not match- pMemReq:0x%x"));
  EXPECT_EQ(record_at_index(write_index()).level, DALSYS_LOG_LEVEL_WARNING);

  const DALSYSMemObj& o = *object(read_only);
  EXPECT_NE(o.region, 0);
  EXPECT_NE(o.info.virtual_addr, object(first)->info.virtual_addr);
  EXPECT_EQ(o.info.physical_addr, kRegisterPage);
  EXPECT_EQ(read_word(o.info.virtual_addr), kRegisterWord) << "both map the same page";
  // One physical region of the first object and one virtual region of the second.
  EXPECT_EQ(tp::sim::live_region_count(), 2u);

  EXPECT_EQ(DALSYS_DestroyObject(read_only), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 1u);
  EXPECT_EQ(DALSYS_DestroyObject(first), DAL_SUCCESS);
}

TEST_F(DalsysMemRegion, FailedExplicitMappingDeletesItsVirtualRange) {
  DALSYSMemHandle first = alloc(kRegisterAttrs, kRegisterPage);
  // An address inside the page: the region over the range is found with other
  // attributes, and the explicit mapping of an unaligned address fails.
  DALSYSMemHandle handle = nullptr;
  // The first object's mapping covers this address but has permission 3 instead of 1, so a virtual
  // region is created before the explicit mapping is refused. That region is the one that must be
  // closed again.
  EXPECT_EQ(DALSYS_MemRegionAlloc(0x80800, DALSYS_MEM_VIRT_NOT_SPECIFIED, kRegisterPage + 4, 4,
                                  &handle, nullptr),
            DAL_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(tp::sim::live_region_count(), 1u) << "the virtual range must not be left behind";
  EXPECT_EQ(DALSYS_DestroyObject(first), DAL_SUCCESS);
}

TEST_F(DalsysMemRegion, FreshMemoryComesFromTheDefaultPool) {
  DALSYSMemHandle handle = alloc(0, DALSYS_MEM_ADDR_NOT_SPECIFIED);
  ASSERT_NE(handle, nullptr);
  DALSYSMemInfo info{};
  ASSERT_EQ(DALSYS_MemInfo(handle, &info), DAL_SUCCESS);
  // Fills the page through its virtual address; the check then reads a word by physical address,
  // so four bytes of 0x5A appear as 0x5A5A5A5A.
  std::memset(reinterpret_cast<void*>(info.virtual_addr), 0x5A, kPage);
  EXPECT_EQ(tp::sim::phys_word(object(handle)->info.physical_addr), 0x5A5A5A5Au)
      << "the virtual range is backed by the recorded physical page";
  EXPECT_EQ(DALSYS_DestroyObject(handle), DAL_SUCCESS);
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

// ---------------------------------------------------------------- failures

TEST_F(DalsysMemRegion, VirtualAddressOtherThanAllOnesFails) {
  const uint32_t before = write_index();
  // Starts as a non-null value, so the null check below proves that the call cleared it rather
  // than left it alone.
  DALSYSMemHandle handle = reinterpret_cast<DALSYSMemHandle>(uintptr_t{0x1234});
  EXPECT_EQ(
      DALSYS_MemRegionAlloc(kRegisterAttrs, 0x40000000, kRegisterPage, kPage, &handle, nullptr),
      DAL_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_STREQ(format_since(before), "%s: Cannot specify virtual address- pMemReq:0x%x");
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

TEST_F(DalsysMemRegion, KernelFailureClearsCallerMemory) {
  // Fails both remaining ways to the page, because the physical region and the virtual range of
  // the fallback are made by the same kernel call.
  tp::sim::fail_region_create(true);
  // Caller memory stays readable after the failure, so its header can be inspected; an object the
  // layer allocated would have been freed.
  DALSYSMemObj memory{};
  DALSYSMemHandle handle = nullptr;
  EXPECT_EQ(DALSYS_MemRegionAlloc(kRegisterAttrs, DALSYS_MEM_VIRT_NOT_SPECIFIED, kRegisterPage,
                                  kPage, &handle, &memory),
            DAL_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(memory.header.info, 0u) << "memory objects are cleared, not stamped";
  EXPECT_EQ(memory.header.self, nullptr);
}

struct BadRequestCase {
  const char* name;
  uint8_t cache_code;
  uint8_t permission_code;
  const char* format;
};

// Each row goes one past a single limit and keeps the other code valid, so only the check under
// test can refuse it.
const BadRequestCase kBadRequestCases[] = {
    {"CacheCodeAbove3", 4, 3, "%s: Unsupported cache type: 0x%x"},
    {"PermissionAbove7", 0, 8, "%s: Unsupported permission: 0x%x"},
};

class DalsysMemBadRequest : public DalsysMemRegion,
                            public ::testing::WithParamInterface<BadRequestCase> {};

// Builds the request by hand, because the attribute word can only yield cache codes 0 to 3 and
// permission codes 0, 1 and 3, and so never reaches these checks.
TEST_P(DalsysMemBadRequest, IsRefusedWithItsRecord) {
  DALSYSMemReq request{};
  request.physical_addr = kRegisterPage;
  request.virtual_addr = DALSYS_MEM_VIRT_NOT_SPECIFIED;
  request.size = kPage;
  request.cache_code = GetParam().cache_code;
  request.permission_code = GetParam().permission_code;
  const uint32_t before = write_index();
  DALSYSMemHandle handle = nullptr;
  EXPECT_EQ(DALSYS_MemObjectCreate(&handle, &request, nullptr), DAL_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_STREQ(format_since(before), GetParam().format);
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysMemBadRequest, ::testing::ValuesIn(kBadRequestCases),
                         tp::testing::CaseName());

TEST_F(DalsysMemRegion, MemInfoRefusesWhatIsNotAMemoryObject) {
  // A live object of another kind: its self pointer is right, so only the type in the header can
  // make DALSYS_MemInfo refuse it.
  DALSYSSyncObj sync_memory{};
  DALSYSSyncHandle sync = nullptr;
  ASSERT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &sync, &sync_memory), DAL_SUCCESS);
  DALSYSMemInfo info{};
  for (void* handle : {static_cast<void*>(nullptr), sync}) {
    // Taken anew for each handle, so the record of the first refusal cannot satisfy the second.
    const uint32_t before = write_index();
    EXPECT_EQ(DALSYS_MemInfo(handle, &info), DAL_ERROR);
    EXPECT_STREQ(format_since(before), "%s: Failed- pMemInfo:0x%x");
  }
}

TEST_F(DalsysMemRegion, DestroyedCallerMemoryIsRefusedTheSecondTime) {
  DALSYSMemObj memory{};
  DALSYSMemHandle handle = nullptr;
  ASSERT_EQ(DALSYS_MemRegionAlloc(kRegisterAttrs, DALSYS_MEM_VIRT_NOT_SPECIFIED, kRegisterPage,
                                  kPage, &handle, &memory),
            DAL_SUCCESS);
  EXPECT_EQ(handle, &memory);
  EXPECT_EQ(DALSYS_DestroyObject(handle), DAL_SUCCESS);
  EXPECT_EQ(memory.header.info, 0u);
  const uint32_t before = write_index();
  // The cleared header no longer points at itself, so the destroy stops before any type-specific
  // code and logs the refusal.
  EXPECT_EQ(DALSYS_DestroyObject(handle), DAL_ERROR);
  EXPECT_STREQ(format_since(before), "%s: Unsupported object type 0x%x- hObj:0x%x");
  EXPECT_EQ(tp::sim::live_region_count(), 0u) << "the region was closed once";
}

}  // namespace
