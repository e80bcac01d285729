// The PDC interrupt client and the user interrupt service thread: the two
// start-up pieces through which the kernel hands interrupt work to the
// domain.
//
// The kernel calls three user functions (registered before the domain's
// entry, handle-4 methods 144-146) that forward interrupt-controller requests
// to the root domain's driver "/dak/pdcInt" (methods 256-258).  The driver
// opens once: on the first upcall or in run-control group 1, whichever comes
// first; racing first calls from any threads open it once.  Every failure to
// open it ends the domain.
//
// "UIST" is a kernel callback thread: it runs the kernel's callback loop for
// this process, taking the next user callback and its argument and calling
// it, and ends when the kernel hands it no function.
//
// Context: the upcalls run on whatever thread the kernel uses; the init
// functions run in run-control group 1.
#pragma once

#include <cstdint>

// Methods of "/dak/pdcInt".
inline constexpr uint32_t PDC_DAK_METHOD_256 = 256;  // (interrupt, address of bytes {a, b})
inline constexpr uint32_t PDC_DAK_METHOD_257 = 257;  // (word)
inline constexpr uint32_t PDC_DAK_METHOD_258 = 258;  // (word)

// Registers the three upcalls with the kernel (methods 144, 145, 146).  Run
// by the kernel runtime before the domain's entry.
void pdcDak_RegisterCallbacks();

// Opens the driver unless it is open.  Fatal (source "pdcDak_user", no
// text): the process attributes cannot be read (line 238), the process is of
// kind 4 and must not use the driver (line 241), the open fails (line 249).
void pdcDak_Init();

// The upcalls: each opens the driver when needed, invokes its method and
// returns the low 8 bits of the result.  256 passes the address of the two
// bytes {a, b}.
uint8_t pdcDak_CallMethod256(uint32_t interrupt, uint8_t a, uint8_t b);
uint8_t pdcDak_CallMethod257(uint32_t word);
uint8_t pdcDak_CallMethod258(uint32_t word);

// Starts "UIST" (priority 60, a 2048-byte static stack) unless it runs.
// Fatal: the thread cannot be created ("Assertion nErr == VELO_EOK failed",
// source "uInterruptController", line 142).
void uInterruptController_Init();
