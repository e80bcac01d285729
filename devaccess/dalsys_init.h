// Device-layer start-up and the device-configuration directory.
//
// The layer is brought up once, by whichever caller comes first (run-control
// start-up, the run-control tables, init group 1, the resource graph); later
// callers wait until the first has finished.  Start-up reads the chip version
// from the chip register, selects the configuration row of this chip's SoC
// id (a chip that has none ends the domain with "Soc Id check fail"),
// installs the device tables, opens the remote device dispatcher and creates
// the work-loop tracking lock.  Everything of the layer except its event log
// and the device-tree registry needs start-up to have run.
//
// The chip version and the property-directory list are written only by the
// start-up and read after it.
#pragma once

#include <cstdint>

// The chip register: its first word holds the chip version, whose high half
// is the SoC id.
inline constexpr uint64_t DALSYS_CHIP_VERSION_REG_PHYS = 0x01FC8000;
inline constexpr uint32_t DALSYS_CHIP_VERSION_REG_SIZE = 4096;
// Attribute word of the register's memory object: permission 3, cache code 0.
inline constexpr uint32_t DALSYS_CHIP_VERSION_REG_ATTRS = 0x80C80;

struct DALSYSChipVersion {
  uint16_t low;
  uint16_t high;  // the SoC id
};

// Brings the layer up once; returns once it is up.  The argument is not
// used.  Blocks: a caller that is not first waits for the first one.
// Fatal: a chip whose SoC id has no configuration row.
void DALSYS_InitOnce(void* unused);
// Run-control group 1 step: DALSYS_InitOnce.  Returns DAL_SUCCESS.
int DALSYS_InitEntry();

// Reads the chip version and creates the empty property-directory head.
void DALSYS_InitPlatform();
// Maps the chip register, reads its first word into the chip version and
// unmaps it; a failed mapping leaves the version 0.
void DALSYS_ReadChipVersion();
// The chip version start-up read (0 before, or when the mapping failed).
DALSYSChipVersion DALSYS_GetChipVersion();

// ---------------------------------------------------------------- configuration

// The properties built for one chip.  Nothing in this system looks them up.
struct DevcfgPropsDir {
  const char* name;
};

// A row of the device-configuration table.
struct DevcfgTarget {
  const char* name;
  uint32_t soc_id;
  const DevcfgPropsDir* props;
  uint32_t skip;  // non-zero: the row is not considered
};

// A node of the property-directory list.
struct DevcfgPropsDirNode {
  const DevcfgPropsDir* dir;  // null in the empty head
  uint32_t value;             // all ones in the empty head
  DevcfgPropsDirNode* next;
};

// Selects the configuration row of the chip's SoC id and adds its
// properties; installs the device tables.  Fatal "Soc Id check fail" when no
// row matches.
void devcfg_Init();
// Adds a directory: the first fills the empty head, later ones are appended.
void devcfg_AddPropsDir(const DevcfgPropsDir* dir, uint32_t value);
// The property-directory list (null before start-up).
const DevcfgPropsDirNode* devcfg_GetPropsDirList();
