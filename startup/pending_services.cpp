#include "startup/pending_services.h"

#include <cstring>
#include <mutex>

struct rce_handle_type {
  char name[32];
  uint32_t count;
  uint32_t state;
};

namespace {

constexpr int kMaxNames = 32;

struct NameTable {
  std::mutex mu;
  rce_handle_type handles[kMaxNames] = {};  // guarded by mu
  int used = 0;                             // guarded by mu
};

NameTable& names() {
  static NameTable table;
  return table;
}

rce_handle_type* find_or_create(const char* name) {
  if (name == nullptr) return nullptr;
  NameTable& t = names();
  std::lock_guard lock(t.mu);
  for (int i = 0; i < t.used; ++i) {
    if (std::strncmp(t.handles[i].name, name, sizeof t.handles[i].name) == 0) {
      return &t.handles[i];
    }
  }
  if (t.used == kMaxNames) return nullptr;
  rce_handle_type* handle = &t.handles[t.used++];
  std::strncpy(handle->name, name, sizeof handle->name - 1);
  return handle;
}

}  // namespace

int rcevt_init() { return 1; }
int rcesn_init() { return 1; }
int rcecb_init() { return 1; }

rce_handle_type* rcevt_create_name(const char* name) { return find_or_create(name); }
rce_handle_type* rcesn_create_name(const char* name) { return find_or_create(name); }

rce_handle_type* rcevt_signal_handle(rce_handle_type* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(names().mu);
  ++handle->count;
  return handle;
}

rce_handle_type* rcevt_signal_name(const char* name) {
  return rcevt_signal_handle(find_or_create(name));
}

rce_handle_type* rcesn_signal_handle(rce_handle_type* handle, uint32_t state) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(names().mu);
  handle->state = state;
  return handle;
}

uint32_t rcevt_get_count_name(const char* name) {
  rce_handle_type* handle = find_or_create(name);
  if (handle == nullptr) return 0;
  std::lock_guard lock(names().mu);
  return handle->count;
}

uint32_t rcesn_get_state_handle(rce_handle_type* handle) {
  if (handle == nullptr) return 0;
  std::lock_guard lock(names().mu);
  return handle->state;
}

void pending_procinfo_publish_domain_name() {}
void pending_device_layer_init_once() {}
