// rfcard: the RF card modules cardmod_a..cardmod_l and the host side that
// loads them.
//
// Offers:
//  - host/rfc_host.h      the host image's RF interface as the modules import it
//                         (dmm_register_dm, rfa, the five rfc_*_data base classes
//                         with their rfc_*_data_ptr instance pointers,
//                         ChipInfo_GetChipFamily, velo_thread_get_id, the mtrace
//                         calls and handles, the chip timing and antenna tables,
//                         memscpy), defined by the stand-in in host/rfc_host.cpp;
//  - host/rfc_records.h   the request and table record types both sides share,
//                         with rfc_band_records.h (technology list, band
//                         records and what they link to), rfc_card_records.h
//                         (properties, signals, GPIOs, devices) and
//                         rfc_ca_records.h (PLL selection, resources, band
//                         combinations, antenna and concurrency rules);
//  - host/card_module.h   CardModule: load (RTLD_NOW | RTLD_LOCAL), register,
//                         card objects, unload;
//  - host/rfc_host_sim.h  the stand-in's controls (chip family, thread id,
//                         RF-initialisation byte, allocator, trace log).
// The modules export dm_register_so, idyn_{card}, rfc_card_instance_get,
// rfc_common_get_path_idx, {card}_cmn_ag::get_rffe_speeds_info and the
// {card}_* tables; {card} is rfc_v{variant}_{region}.
//
// Needs nothing from other folders: the modules load into the modem's host
// image (rfhost and the RF tests here), never into tidepool, which must not
// link the host stand-in (its velo_thread_get_id and memscpy are the host's).
//
// Context: the modules take no locks; the host calls them from one thread at
// a time.
#pragma once

#include "rfcard/host/card_module.h"
#include "rfcard/host/rfc_host.h"
#include "rfcard/host/rfc_host_sim.h"
#include "rfcard/host/rfc_records.h"
