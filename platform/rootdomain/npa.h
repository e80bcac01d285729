// The root domain's resource-graph device, "/dev/npa", as the stand-in plays
// it: the resources the root offers each process, the root-side clients,
// resources and events the domain makes on them, and the event deliveries
// the domain's event thread fetches.
//
// open("/dev/npa") answers 0.  Methods (argument words as listed; results 0
// unless said otherwise):
// 256 pid, u32* count                the number of resources offered to pid
// 257 pid, count, definitions        fills up to count definitions: name,
//                                    units, max and attributes through their
//                                    pointers; driver and data words as scripted
// 264 name, len, client, len, type,  a client: its handle (a dak handle of its
//     value, data, int* handle       own) through the last word
// 282 name, len, int* handle         a resource handle
// 292 resource, len, event, len,     an event: its handle
//     type word, event address, int* handle
// 293 dak_word* event, u32* type,    blocks until a delivery is queued, then
//     u8 data[12]                    writes it; DAK_ERR_NO_DEVICE once shut down
// On a client handle: 267 value, flags; 270 length, vector, flags; 272
// value, flags (requests, recorded); 291 dak_word* out (the client's shared
// vector buffer of kNpaSharedBufferWords words); close.
// On a resource handle: 284 id, result, list, entries, u16* count: the
// scripted answer (1, "unsupported", when none is scripted).
// On an event handle: close.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dak.h"

namespace tp::sim {

inline constexpr char kNpaPath[] = "/dev/npa";
inline constexpr uint32_t kNpaMethodCount = 256;
inline constexpr uint32_t kNpaMethodFetch = 257;
inline constexpr uint32_t kNpaMethodCreateClient = 264;
inline constexpr uint32_t kNpaMethodRequest = 267;
inline constexpr uint32_t kNpaMethodVectorRequest = 270;
inline constexpr uint32_t kNpaMethodLimitMax = 272;
inline constexpr uint32_t kNpaMethodResource = 282;
inline constexpr uint32_t kNpaMethodQuery = 284;
inline constexpr uint32_t kNpaMethodSharedBuffer = 291;
inline constexpr uint32_t kNpaMethodCreateEvent = 292;
inline constexpr uint32_t kNpaMethodWaitEvent = 293;
inline constexpr size_t kNpaSharedBufferWords = 36;
inline constexpr size_t kNpaDeliveryBytes = 12;

// The domain's records as the root reads and writes them.
struct NpaRemoteDefinitionView {
  dak_word local_name;
  dak_word remote_name;
  dak_word protocol;
  dak_word plugin;
  dak_word driver;  // the root's word
  dak_word units;
  dak_word max;
  dak_word attributes;
  dak_word data;  // the root's word
  dak_word resource;
};
struct NpaNameBufferView {
  char name[64];
  char units[32];
  uint32_t max;
  uint32_t attributes;
};
static_assert(sizeof(NpaNameBufferView) == 104);
struct NpaQueryResultView {
  uint8_t type;
  uint8_t spare[3];
  uint32_t word;
  dak_word value;
};
struct NpaClientListView {
  uint16_t capacity;
  uint16_t spare;
  dak_word entries;
  uint16_t count;
};
struct NpaClientEntryView {
  char name[64];
  uint32_t request;
};

// One offered resource.  Names longer than 64 and units longer than 32
// bytes are written cut, without a terminator.
struct NpaOffer {
  std::string name;
  std::string units;
  uint32_t max = 0;
  uint32_t attributes = 0;
  dak_word driver = 0;
  dak_word data = 0;
};

// Registers the driver under "/dev/npa" (once); nothing is offered.
void install_npa_driver();
// The same, offering a few resources to every process and printing the
// traffic: the root domain `tidepool` runs with.
void install_npa_demo_driver();

// ---- test controls
// What is offered to process `pid`; replaces earlier offers.
void npa_offer(int pid, std::vector<NpaOffer> offers);
// Method 256 counts `extra` resources more than are offered, which method
// 257 leaves unfilled, as a faulty root would.
void npa_overstate_count(uint32_t extra);

struct NpaResourceRecord {
  int handle;
  std::string name;
};
struct NpaClientRecord {
  int handle;
  std::string resource;
  std::string name;
  uint32_t type;
  uint32_t value;
  dak_word data;
  bool closed;
};
struct NpaRequestRecord {
  int client;
  uint32_t method;
  uint32_t value;  // the value, or the vector's length
  std::vector<uint32_t> vector;
  dak_word vector_address;
  uint32_t flags;
};
struct NpaEventRecord {
  int handle;
  std::string resource;
  std::string name;
  uint32_t type;
  dak_word local_event;
  bool closed;
};
struct NpaQueryRecord {
  std::string resource;
  uint32_t id;
  bool with_list;
};
std::vector<NpaResourceRecord> npa_resources();
std::vector<NpaClientRecord> npa_clients();
std::vector<NpaRequestRecord> npa_requests();
std::vector<NpaEventRecord> npa_events();
std::vector<NpaQueryRecord> npa_queries();
// The address of the shared vector buffer of a client (0 before 291).
dak_word npa_shared_buffer(int client_handle);

// The answer of query `id` on `resource`: the method's result (its low byte
// is the status), the result record's type and value, and for a client
// list its clients: as many as the list's capacity are written, the count
// says how many there are.
struct NpaQueryAnswer {
  int result = 0;
  uint8_t type = 0;
  dak_word value = 0;
  std::vector<std::pair<std::string, uint32_t>> clients = {};
};
void npa_answer_query(const std::string& resource, uint32_t id, NpaQueryAnswer answer);

// Queues a delivery for the domain's event thread.
void npa_deliver(dak_word event, uint32_t type, const std::array<uint8_t, kNpaDeliveryBytes>& data);
// The next `times` calls of 293 fail at once.
void npa_fail_waits(int times);
// When each call of 293 reached the driver.
std::vector<std::chrono::steady_clock::time_point> npa_wait_calls();
// Whether a thread waits in 293 with nothing queued.
bool npa_event_thread_waiting();
// Releases every wait of 293 and fails the later ones, as at the domain's end.
void npa_shutdown();

}  // namespace tp::sim
