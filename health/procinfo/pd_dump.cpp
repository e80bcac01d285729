// The dump client: a 1 MiB region set aside at start-up and handed to the
// root's "dump/" device, which collects a dump of the domain into it.
#include "health/procinfo/procinfo.h"

pd_dump_state_type pd_dump_state = {0, 0, PD_DUMP_REGION_SIZE, -1};

namespace {

velo_mutex pd_dump_lock;
int pd_dump_result = -1;

}  // namespace

void pd_dump_user_init() {
  pd_dump_lock = velo_mutex{};
  velo_mutex_init(&pd_dump_lock);
  tp::VeloRLock hold(&pd_dump_lock);
  pd_dump_result = pd_dump_init();
}

int pd_dump_user_result() {
  tp::VeloRLock hold(&pd_dump_lock);
  return pd_dump_result;
}

int pd_dump_init() {
  velo_mem_region_attr attr;
  velo_mem_region_attr_init(&attr);
  attr.type = PD_DUMP_REGION_TYPE;
  velo_mem_pool pool = 0;
  const bool made = velo_mem_pool_attach("DEFAULT_PHYSPOOL", &pool) == 0 &&
                    velo_mem_region_create(&pd_dump_state.region, PD_DUMP_REGION_SIZE, pool,
                                           &attr) == 0 &&
                    velo_mem_region_get_attr(pd_dump_state.region, &attr) == 0;
  if (made) {
    pd_dump_state.address = attr.virtual_addr;
    velo_printf("%s, pd_dump_magic_region: 0x%x @ 0x%lx\n", "pd_dump_init", PD_DUMP_REGION_SIZE,
                static_cast<unsigned long>(pd_dump_state.address));
  } else {
    velo_printf("%s, velo_mem_region_create failed for size 0x%x\n", "pd_dump_init",
                PD_DUMP_REGION_SIZE);
    pd_dump_state.region = 0;
    pd_dump_state.address = 0;
    pd_dump_state.size = 0;
  }
  // The root is told about the region even when there is none: it then
  // knows the domain has no dump region.
  pd_dump_state.handle =
      pd_dump_open(pd_dump_state.address, PD_DUMP_REGION_SIZE, &pd_dump_state.size);
  velo_printf("%s, device name '%s', return %d\n", "pd_dump_init", PD_DUMP_DEVICE_PATH,
              pd_dump_state.handle);
  return pd_dump_state.handle;
}

int pd_dump_open(uintptr_t address, uint32_t size, uint32_t* size_word) {
  return velo_dak_open(PD_DUMP_DEVICE_PATH, address, size, size_word, PD_DUMP_OPEN_KIND);
}
