// Client of the root domain's error device "/dev/err_dak_pd".
//
// Opening the device is how the root domain learns where the crash record
// lives, so start-up does it before anything else that could fail.
#pragma once

#include <cstdint>

inline constexpr char ERR_DAK_DEVICE_PATH[] = "/dev/err_dak_pd";
// Method that writes the configuration byte through the given address.
inline constexpr uint32_t ERR_DAK_METHOD_GET_BYTE = 261;
// Size of the buffer handed to the driver at open.
inline constexpr uint32_t ERR_DAK_BUFFER_SIZE = 2048;

// Prepares the record (err_init) and opens the device with the record's two
// parts and a zeroed 2048-byte buffer.  A failed open ends the domain.
// Called once by tidepool_start_services before run control starts.
void err_dak_client_init();

// The configuration byte the driver writes through method 261; 2 when it
// writes nothing.
uint8_t err_dak_get_byte();

// Init group 1: stores the configuration byte in the record header.
void err_dak_byte_init();

// The device handle; -1 before the open.
int err_dak_client_handle();
