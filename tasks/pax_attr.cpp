// Task attributes: defaults, setters and validation.
#include <cstring>

#include "tasks/pax.h"

namespace {

constexpr uint8_t kDefaultFlags = 0x3;  // the POSIX layer's option 3, flag clear
constexpr uint8_t kStartSuspended = 1;

// The mask of the hardware threads the kernel schedules on.
uint32_t hw_thread_mask() {
  const uint32_t count = velo_hw_thread_count();
  // Four hardware threads give 0xF. Counts from 32 up take the all-ones branch, which also keeps
  // the shift below 64, where it would be undefined.
  return count >= 32 ? ~0u : static_cast<uint32_t>((uint64_t{1} << count) - 1);
}

// One shared bit is enough: with four hardware threads 0x9 and 0x1F pass and 0xF0 fails. Zero
// needs its own test because it shares no bit with any mask.
bool affinity_ok(uint32_t mask) { return mask == 0 || (mask & hw_thread_mask()) != 0; }

}  // namespace

// The fresh attributes do not validate yet: entry is null until pax_task_attr_set_entry is called,
// so validation gives PAX_ATTR_NO_ENTRY.
int pax_task_attr_init(pax_task_attr_type* attr) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  *attr = pax_task_attr_type{};
  attr->affinity = ~0u;
  std::memcpy(attr->name, PAX_DEFAULT_NAME, sizeof PAX_DEFAULT_NAME);
  attr->flags = kDefaultFlags;
  return PAX_SUCCESS;
}

int pax_task_attr_set_stack_addr(pax_task_attr_type* attr, void* stack_addr) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  attr->stack_addr = stack_addr;
  return PAX_SUCCESS;
}

int pax_task_attr_set_stack_size(pax_task_attr_type* attr, uint32_t stack_size) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  // Every size reaches the minimum of 0.
  attr->stack_size = stack_size;
  return PAX_SUCCESS;
}

int pax_task_attr_set_prio(pax_task_attr_type* attr, uint32_t priority) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  if (priority > PAX_MAX_PRIORITY) return PAX_ERR_REFUSED;
  attr->priority = priority;
  return PAX_SUCCESS;
}

int pax_task_attr_set_entry(pax_task_attr_type* attr, pax_task_func_type entry, void* param) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  if (entry == nullptr) return PAX_ERR_REFUSED;
  attr->entry = entry;
  attr->entry_param = param;
  return PAX_SUCCESS;
}

int pax_task_attr_set_name(pax_task_attr_type* attr, const char* name) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  if (name == nullptr) return PAX_ERR_REFUSED;
  // At most 16, so the terminator below lands at index 16 at the latest, the last byte of the
  // array. An empty name is stored here and refused only by pax_task_attr_validate.
  const size_t length = strnlen(name, PAX_NAME_SIZE - 1);
  std::memcpy(attr->name, name, length);
  attr->name[length] = '\0';
  return PAX_SUCCESS;
}

int pax_task_attr_set_suspended(pax_task_attr_type* attr, uint8_t option) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  // Only 1 is stopped here; a 2 is stored and then fails validation, which wants 0.
  if (option == kStartSuspended) return PAX_ERR_REFUSED;
  attr->start_option = option;
  return PAX_SUCCESS;
}

int pax_task_attr_set_affinity(pax_task_attr_type* attr, uint32_t mask) {
  if (attr == nullptr) return PAX_ERR_INVALID;
  if (!affinity_ok(mask)) return PAX_ERR_REFUSED;
  attr->affinity = mask;
  return PAX_SUCCESS;
}

int pax_task_attr_validate(const pax_task_attr_type* attr, uint32_t* reason) {
  if (attr == nullptr || reason == nullptr) return PAX_ERR_INVALID;
  // The stack reason (size below PAX_MIN_STACK_SIZE) cannot arise with a
  // minimum of 0, so the checks start at the priority.
  uint32_t found = PAX_ATTR_OK;
  // Checked again although the setter refuses such values, because the fields are public and a
  // caller can write them directly. The chain stops at the first failure, so later faults stay
  // unreported until the earlier one is cured.
  if (attr->priority > PAX_MAX_PRIORITY) {
    found = PAX_ATTR_BAD_PRIORITY;
  } else if (attr->entry == nullptr) {
    found = PAX_ATTR_NO_ENTRY;
  } else if (!affinity_ok(attr->affinity)) {
    found = PAX_ATTR_BAD_AFFINITY;
  } else if (attr->name[0] == '\0') {
    found = PAX_ATTR_EMPTY_NAME;
  } else if (attr->start_option != 0) {
    found = PAX_ATTR_BAD_START_OPTION;
  }
  *reason = found;
  return found == PAX_ATTR_OK ? PAX_SUCCESS : PAX_ERR_REFUSED;
}
