// The root domain's service-registry notifier device, "/dev/servnotif", as
// the stand-in plays it: a small root registry of remote services (whose id,
// state and transaction id a test sets), the root clients announced at
// start-up, and one queue of work per bit of method 256.
//
// open(path, name, name length + 1)        keeps the domain's name, answers 0
// 256 u32* bits       blocks until a queue holds work, writes the bits of the
//                     non-empty queues, answers 0
// 257 name, length, u32* id, u32* state, i32* txn   registers a remote
//                     listener: the service's id, state and transaction id
//                     (a service no test set gets a new id, DOWN and 0)
// 258 name, length    deregisters it (DAK_ERR_BAD_ARGS when not registered)
// 259 name, length    releases the service (DAK_ERR_BAD_ARGS when unknown)
// 260 name, length, txn          an acknowledgement of a remote change
// 261 u32* id, u32* state, i32* txn   pops a remote state change      (0x1)
// 262 name, length, word         a wex table entry
// 263 name[64], u32* id          pops a new root client              (0x2)
// 264 id, state                  a root client's changed state
// 265 state, txn, id             a root client's state at registration
// 266 u32* id, name[64]          the next start-up root client; id 0: none
// 267 name[64], i32* txn         pops an acknowledgement from the root (0x4)
// 268 name[64]                   pops a deleted root client          (0x8)
// 269 name[64]                   pops a handle the root freed        (0x10)
// A pop from an empty queue answers DAK_ERR_NO_DEVICE.  Names go into the
// 64-byte buffers as their bytes: a 64-character name arrives without a
// terminator.  A task blocked in 256 is released (DAK_ERR_NO_DEVICE) when
// the domain ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tp::sim {

inline constexpr char kServnotifPath[] = "/dev/servnotif";
inline constexpr uint32_t kServnotifNameSize = 64;

inline constexpr uint32_t kServnotifWaitEvent = 256;
inline constexpr uint32_t kServnotifRegRemote = 257;
inline constexpr uint32_t kServnotifDeregRemote = 258;
inline constexpr uint32_t kServnotifFreeRemoteHandle = 259;
inline constexpr uint32_t kServnotifRemoteAck = 260;
inline constexpr uint32_t kServnotifGetRemoteState = 261;
inline constexpr uint32_t kServnotifWexEntry = 262;
inline constexpr uint32_t kServnotifGetNewRootClient = 263;
inline constexpr uint32_t kServnotifSendState = 264;
inline constexpr uint32_t kServnotifSendRootClientState = 265;
inline constexpr uint32_t kServnotifNextRootClient = 266;
inline constexpr uint32_t kServnotifGetAck = 267;
inline constexpr uint32_t kServnotifGetDeletedRootClient = 268;
inline constexpr uint32_t kServnotifGetFreedHandle = 269;

// Work bits of method 256.
inline constexpr uint32_t kServnotifBitRemoteChange = 0x1;
inline constexpr uint32_t kServnotifBitNewRootClient = 0x2;
inline constexpr uint32_t kServnotifBitAck = 0x4;
inline constexpr uint32_t kServnotifBitDeletedRootClient = 0x8;
inline constexpr uint32_t kServnotifBitFreedHandle = 0x10;

// The state 257 answers for a service no test set.
inline constexpr uint32_t kServnotifStateDown = 0x0FFFFFFF;

// A call that reached the driver (every method but 256), its name decoded.
// a, b, c are the method's other values in the order of the table above:
// 257 id, state, txn written; 260 txn; 261 id, state, txn; 262 word;
// 263 id; 264 id, state; 265 state, txn, id; 266 id; 267 txn.
struct ServnotifCall {
  uint32_t method;
  std::string name;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  int result = 0;
  bool operator==(const ServnotifCall&) const = default;
};

// Registers the driver under "/dev/servnotif" (once): an empty registry,
// nothing printed.
void install_servnotif_driver();
// The tidepool program's driver: the domain's own node "zel/modem/tidepool"
// is a root client announced at start-up (id 1), and every call is printed.
void install_servnotif_tidepool();

// ---- the root's registry
// What 257 answers for `name`.
void servnotif_set_remote(const std::string& name, uint32_t id, uint32_t state, int32_t txn);
// A root client 266 hands out at start-up, in the order added.
void servnotif_add_startup_root_client(const std::string& name, uint32_t id);
// Prints every call through tp::sim::report.
void servnotif_set_report(bool enabled);

// ---- work for the domain, each on its bit's queue
void servnotif_remote_change(uint32_t id, uint32_t state, int32_t txn);
void servnotif_new_root_client(const std::string& name, uint32_t id);
void servnotif_root_ack(const std::string& name, int32_t txn);
void servnotif_delete_root_client(const std::string& name);
void servnotif_free_handle(const std::string& name);
// While held, 256 keeps waiting: work queued meanwhile reaches the domain in
// one word when released.
void servnotif_hold_work(bool held);

// ---- what the domain did
std::vector<ServnotifCall> servnotif_calls();
// The calls of one method.
std::vector<ServnotifCall> servnotif_calls(uint32_t method);
// The name the domain opened the device with and the length word it passed.
std::string servnotif_open_name();
uint64_t servnotif_open_length();
// Whether a task waits in 256 with no work it may take.
bool servnotif_waiting();

}  // namespace tp::sim
