// Controls of the RF host stand-in, for rfhost and the RF tests: chip family,
// thread id, RF-initialisation byte, allocator failures and counters, the
// message-trace log and the module manager's registrations.
//
// Context: one thread at a time, like the host's module calls themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rfcard/host/rfc_host.h"

namespace rfhost_sim {

// One message-trace call as the host received it.
struct TraceRecord {
  const char* format;
  uint32_t thread_id;
  uint32_t argument;  // 0 for one-word calls
  uint32_t flags;
  uint32_t handle_word;
  bool has_argument;  // made through the two-word call
};

struct AllocatorStats {
  size_t allocations;  // successful rfa::operator new calls
  size_t refusals;     // calls answered with null
  size_t frees;
  size_t last_size;  // size asked for by the latest operator new call
};

// Back to the start state: family 138, thread id 0x2a, RF-initialisation
// byte 0, allocator counters cleared and failing off, no traces, no
// registrations, register result 0.  Leaves the five instance pointers alone:
// the objects they hold belong to whoever created them.
void reset();

void set_chip_family(uint32_t family);
size_t chip_family_reads();
void set_thread_id(uint32_t thread_id);
void set_rf_initialization(bool active);

// From now on, let |successes| more allocations succeed and refuse the rest.
void fail_allocations_after(size_t successes);
AllocatorStats allocator_stats();

const std::vector<TraceRecord>& traces();
void clear_traces();
// The trace text as a log reader shows it (format filled with its words).
std::string format_trace(const TraceRecord& record);

const std::vector<const dm_module_descriptor_type*>& registrations();
void set_register_result(int result);

// The two handle records the handle variables point at by default.
const rf_msg_handle_type& init_handle_record();
const rf_msg_handle_type& run_handle_record();

}  // namespace rfhost_sim
