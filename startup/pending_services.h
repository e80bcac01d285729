// The domain's calls into services that are not built yet, in one place.
//
// Each entry stands for one call and does only what its caller's own
// behaviour needs; it goes, and its call site takes the real service, when
// that service lands.  Any folder may include this header.
#pragma once

// ------------------------------------------------ diagnostics built-in commands

// Registers the two built-in tables of subsystem 18 (legacy, then version
// 2): there are no tables to register until the built-in commands land.
inline void diag_pending_register_builtin_tables() {}
