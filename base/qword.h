// 64-bit words held as two 32-bit words, low word first (each little-endian),
// at any byte address.  No locking; a null argument ends the domain.
#pragma once

#include <cstdint>

using qword = uint32_t[2];

// Stores the two halves.  Returns qw.
uint32_t* qw_set(qword qw, uint32_t high, uint32_t low);
// Copies 8 bytes from qw2 to qw1.  Returns qw1.
uint32_t* qw_copy(qword qw1, const qword qw2);
uint32_t qw_lo(const qword qw);
uint32_t qw_hi(const qword qw);
