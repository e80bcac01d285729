// Run-control start-up and the per-group handshake.
#include "startup/startup.h"
#include "tasks/tasks.h"

rce_handle_type* rcinit_lite_initgroups_rcesn = nullptr;
rce_handle_type* rcinit_lite_initgroups_rcevt = nullptr;

namespace {

constexpr char kInitGroupsName[] = "initgroups";
constexpr char kHandshakeName[] = "rcinit_lite:task:hs";
constexpr uint32_t kInitGroupsDone = 1;

}  // namespace

void rcinit_lite_startup() {
  pending_device_layer_init_once();
  rcecb_init();
  rcesn_init();
  rcevt_init();
  rcinit_lite_initgroups_rcesn = rcesn_create_name(kInitGroupsName);
  rcinit_lite_initgroups_rcevt = rcevt_create_name(kInitGroupsName);
  pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  rcinit_lite_group_sequence();
  rcesn_signal_handle(rcinit_lite_initgroups_rcesn, kInitGroupsDone);
  rcevt_signal_handle(rcinit_lite_initgroups_rcevt);
}

void rcinit_lite_provide_handshake() { rcevt_signal_name(kHandshakeName); }
