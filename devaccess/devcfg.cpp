// The device-configuration directory: the rows built for each chip, the
// selection by SoC id and the property-directory list.
#include <new>

#include "base/fatal.h"
#include "devaccess/dal_device.h"
#include "devaccess/dalsys_init.h"

ERR_FATAL_SOURCE("devcfgManager")

namespace {

constexpr DevcfgPropsDir kCorvoProps{"corvo_xml"};

constexpr DevcfgTarget kTargets[] = {
    {"corvo_xml", 0xA00C, &kCorvoProps, 0},
};

// The device tables of this system: no local string devices, no module
// drivers; every device is reached through the dispatcher.
constexpr DALProps_StringDeviceTable kStringDevices{0, nullptr};
constexpr DALSYS_ModDriverList kModDrivers{0, nullptr};

constexpr uint32_t kEmptyHeadValue = 0xFFFFFFFFu;

DevcfgPropsDirNode* props_dir_list = nullptr;
const DevcfgTarget* selected_target = nullptr;

DevcfgPropsDirNode* new_node(const DevcfgPropsDir* dir, uint32_t value) {
  void* memory = nullptr;
  DALSYS_Malloc(sizeof(DevcfgPropsDirNode), &memory);
  return new (memory) DevcfgPropsDirNode{dir, value, nullptr};
}

}  // namespace

void DALSYS_InitPlatform() {
  DALSYS_ReadChipVersion();
  props_dir_list = new_node(nullptr, kEmptyHeadValue);
}

void devcfg_AddPropsDir(const DevcfgPropsDir* dir, uint32_t value) {
  if (props_dir_list == nullptr) {
    props_dir_list = new_node(dir, value);
    return;
  }
  if (props_dir_list->dir == nullptr) {
    *props_dir_list = {dir, value, nullptr};
    return;
  }
  DevcfgPropsDirNode* last = props_dir_list;
  while (last->next != nullptr) last = last->next;
  last->next = new_node(dir, value);
}

const DevcfgPropsDirNode* devcfg_GetPropsDirList() {
  return props_dir_list;
}

void devcfg_Init() {
  const uint16_t soc_id = DALSYS_GetChipVersion().high;
  for (const DevcfgTarget& target : kTargets) {
    if (target.skip != 0) continue;
    if (target.soc_id == soc_id) {
      devcfg_AddPropsDir(target.props, 0);
      selected_target = &target;
    }
    DALSYSCMN_SetDeviceTables(&kStringDevices, &kModDrivers);
  }
  if (selected_target == nullptr) ERR_FATAL_AT_LINE(158, "Soc Id check fail");
}
