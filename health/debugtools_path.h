// The device-tree nodes of the debug tools ("/sw/core/debugtools/<name>"),
// which the version table and crash injection read their settings from.
#pragma once

#include <cstddef>

inline constexpr char TMS_DEBUGTOOLS_PATH[] = "/sw/core/debugtools/";
inline constexpr size_t TMS_DEBUGTOOLS_PATH_SIZE = 128;

// The node path of `name` in a TMS_DEBUGTOOLS_PATH_SIZE-byte buffer from the
// default heap (brimheap_free it), or null when there is no memory.
char* tms_debugtools_path(const char* name);
