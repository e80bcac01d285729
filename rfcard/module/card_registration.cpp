// Registration with the host's module manager: the descriptor of four
// lifecycle entries and the card interface whose one entry hands out the
// common card object.
#include "module/card_template.h"

extern "C" {

// The lifecycle entries have nothing to do: the card objects come into
// being on the host's first instance request.
int RFC_NAME(_init)(unsigned long) {
  return 0;
}
int RFC_NAME(_deinit)(unsigned long) {
  return 0;
}
int RFC_NAME(_resume)(unsigned long) {
  return 0;
}
int RFC_NAME(_suspend)(unsigned long) {
  return 0;
}

const dm_iface_type RFC_PASTE(idyn_iface_0_, RFC_CARD) = {
    RFC_NAME(_init),
    RFC_NAME(_deinit),
    RFC_NAME(_resume),
    RFC_NAME(_suspend),
};

const dm_card_iface_type RFC_NAME(_card_iface_names) = {rfc_card_instance_get};

const dm_module_descriptor_type RFC_PASTE(idyn_, RFC_CARD) = {
    &RFC_PASTE(idyn_iface_0_, RFC_CARD),
    &RFC_NAME(_card_iface_names),
};

int dm_register_so(void) {
  return dmm_register_dm(0, &RFC_PASTE(idyn_, RFC_CARD));
}

rfc_common_data* rfc_card_instance_get(void) {
  return RFC_CMN_AG::get_instance();
}

rfc_common_data* RFC_NAME(_cmn_ag_get_instance)(void) {
  return RFC_CMN_AG::get_instance();
}

}  // extern "C"
