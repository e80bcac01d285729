// libFuzzer target: the wex decoder, on payloads as a peer would send them.
//
// Input: byte 0 picks the service object (even: ping, odd: the test service
// whose messages use every element kind), byte 1 the message type index,
// bytes 2-3 the message id (little-endian); the rest is the TLV payload.
// The payload is decoded into a heap structure of exactly the message's
// size, so any write or read out of bounds shows under the sanitizers.
//
// A payload that decodes must also re-encode, within the row's maximum
// length, and one more decode and encode must give the same bytes: what the
// decoder accepts is a message the encoder can send.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/wex/wex_test_service.h"

namespace {

constexpr size_t kSelectorLen = 4;
constexpr uint32_t kEncodeRoom = 0x10000;  // more than any TLV payload can hold

void require(bool ok) {
  if (!ok) __builtin_trap();
}

struct Target {
  const wex_idl_service_object* obj;
  uint32_t type;
  uint16_t msg_id;
};

int32_t decode(const Target& t, const uint8_t* payload, size_t len, std::vector<uint8_t>* out) {
  uint32_t size = 0;
  if (wex_idl_get_msg_struct_len(t.obj, t.type, t.msg_id, &size) != 0) size = 0;
  out->assign(size, 0xA5);
  // Exactly sized copies: no slack behind the payload or the structure.
  std::unique_ptr<uint8_t[]> exact_payload(new uint8_t[len + (len == 0)]);
  if (len != 0) std::memcpy(exact_payload.get(), payload, len);
  std::unique_ptr<uint8_t[]> exact_struct(new uint8_t[size + (size == 0)]);
  const int32_t rc = wex_idl_decode_msg(
      t.obj, t.type, t.msg_id, len != 0 ? exact_payload.get() : nullptr, static_cast<uint32_t>(len),
      size != 0 ? exact_struct.get() : nullptr, size);
  if (size != 0) std::memcpy(out->data(), exact_struct.get(), size);
  return rc;
}

int32_t encode(const Target& t, const std::vector<uint8_t>& structure, std::vector<uint8_t>* out) {
  out->assign(kEncodeRoom, 0);
  uint32_t len = 0;
  const int32_t rc =
      wex_idl_encode_msg(t.obj, t.type, t.msg_id, structure.data(),
                         static_cast<uint32_t>(structure.size()), out->data(), kEncodeRoom, &len);
  out->resize(rc == 0 ? len : 0);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSelectorLen) return 0;
  const Target t{data[0] % 2 == 0 ? wex_ping_get_service_object(1, 7, 6) : tp::wextest::service(),
                 data[1], static_cast<uint16_t>(data[2] | data[3] << 8)};
  const uint8_t* payload = data + kSelectorLen;
  const size_t payload_len = size - kSelectorLen;
  if (payload_len > 0xFFFF) return 0;  // the header's length field is 16 bits

  std::vector<uint8_t> first;
  const int32_t rc = decode(t, payload, payload_len, &first);
  if (rc != 0) {
    for (uint8_t b : first) require(b == 0);  // a refused decode leaves nothing behind
    return 0;
  }

  std::vector<uint8_t> wire;
  const int32_t encoded = encode(t, first, &wire);
  // Check functions may refuse on the way out what they let in.
  if (encoded == WEX_IDL_ERR_CHECK_REFUSED) return 0;
  require(encoded == 0);
  uint32_t max_len = 0;
  require(wex_idl_get_msg_max_len(t.obj, t.type, t.msg_id, &max_len) == 0);
  const bool unbounded = t.obj == tp::wextest::service() && t.msg_id == tp::wextest::kRecursive;
  require(unbounded || wire.size() <= max_len);

  std::vector<uint8_t> second;
  require(decode(t, wire.data(), wire.size(), &second) == 0);
  std::vector<uint8_t> rewire;
  require(encode(t, second, &rewire) == 0);
  require(rewire == wire);
  return 0;
}
