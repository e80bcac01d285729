// platform/: the kernel and driver-invocation interface the domain runs on.
//
// Offers the velo kernel API (velo.h: threads, mutexes, signal objects, futex,
// thread-local keys, ticks, ending the domain, memory regions, identity,
// bounded copies), dak device access (dak.h), the POSIX thread layer (vpx.h)
// and a 128-bit integer for clock arithmetic on every width (uint128.h).  On
// Linux every call is served by the platform stand-in; domain code includes
// only this header and never reaches the stand-in's internals.
#pragma once

#include "platform/dak.h"
#include "platform/uint128.h"
#include "platform/velo.h"
#include "platform/vpx.h"
