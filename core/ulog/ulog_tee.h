// Tees: handles that stand for several ring logs at once.
//
// A record written to a tee is written to every enabled member log.  A tee
// is built and taken apart by combining handles: adding a log or a tee to a
// log or a tee gives the handle to use from then on, and removing one gives
// what is left (a tee, a plain log again, or null).  A tee is a handle of
// negative kind without lock, owner or storage; its members sit where a log
// keeps its name (ULogTeeFields), in ascending address order, each log once.
// Tee objects and member nodes come from two element pools made on first
// use; running out of either is fatal.
//
// Locks: the tee lock guards the member list; with two tees, the target's
// lock first.  Writers walk the members without it, so membership may change
// only while nothing is being written to the tee.  Printf, word and
// multipart writers lock every member (ascending address) before they write.
//
// Context: any thread.  Blocks: on the tee locks and the member logs' locks.
#pragma once

#include <cstdint>

#include "core/ulog/ulog.h"

// The kind of every tee object.
inline constexpr int32_t ULOG_TEE_KIND = static_cast<int32_t>(0x80000001u);

// The handle that stands for both `a` and `b` (each a log or a tee, either
// may be null):
//  - either null: the other; a log whose writes are held: that log;
//  - a log with itself: the log;
//  - `a` a tee: `a`, with `b` (or every member of tee `b`) added;
//  - `a` a log: a new tee of `a` and `b` (or `b`'s members); `b` is unchanged.
// Fatal when the pools cannot be made or are exhausted.
ULogHandle* ULogCore_TeeAdd(ULogHandle* a, ULogHandle* b);

// What is left of `tee` (a tee or a log) without `remove` (a log, or every
// member of a tee): the tee itself while it keeps two members or more; its
// last member when one is left (the tee is freed); null when none is left or
// `tee` is a log that `remove` names.  Removing a non-member changes nothing.
// Fatal: a null member log met in `remove`.
ULogHandle* ULogCore_TeeRemove(ULogHandle* tee, ULogHandle* remove);

// Adds `log` to `tee` (in address order; no check for a second node of the
// same log) and returns `tee`.  Nothing changes when either is null, `tee` is
// not a tee or `log` is one.  Fatal when the node pool is exhausted.
ULogHandle* ULogCore_TeeAddMember(ULogHandle* tee, ULogHandle* log);
// Removes the first node of `log` from `tee` and returns `tee`.  Nothing
// changes when either is null, `tee` is not a tee or has no such member.
ULogHandle* ULogCore_TeeRemoveMember(ULogHandle* tee, ULogHandle* log);

// Releases the log lock of `node` and every node after it, last first.
void ULogCore_UnlockMembers(ULogTeeNode* node);

// The tee's interface table (ULogCore_GetInterface hands it out):
// Slot 0: writes the record to every enabled member from the cursor on,
// through each member's own slot 0.  Always 0.
int32_t ULogTee_Write(ULogHandle* tee, uint32_t length1, const void* part1, uint32_t length2,
                      const void* part2);
// Slot 1: begins a multipart record on every enabled member from the cursor
// on.  Always 1, even when no member was enabled.
int32_t ULogTee_MultipartBegin(ULogHandle* tee);
// Slot 2: ends the multipart record open on each member (every member is
// asked, so that one disabled meanwhile is not left locked).
void ULogTee_MultipartEnd(ULogHandle* tee);
