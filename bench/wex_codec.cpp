// The wex codec against nanopb and protobuf-c on equivalent messages, and
// against a memcpy of the wex-encoded bytes (the physical limit: every codec
// must at least move the bytes once).
//
// Messages (bench/wex_codec.proto holds the protobuf forms):
//   ping  - ping request 0x20 with a 16-byte client name;
//   echo  - echo request 0x21 with 8192 data bytes;
//   list  - a domain-list response of 32 entries, names of 20 to 64 characters;
//   many  - 32 optional small-integer TLVs.
// Encode: structure to bytes.  Decode: bytes to structure; nanopb and wex
// decode into fixed structures, protobuf-c allocates (its unpack is timed
// with the free of what it allocated).  The wex figures include zeroing the
// whole message structure, which the codec does first.
//
// The ratio table at the end gives wex / baseline for each message and
// direction (below 1: wex is faster).
#include <pb_common.h>
#include <pb_decode.h>
#include <pb_encode.h>
#include <protobuf-c/protobuf-c.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/ratio_report.h"
#include "ipc/ipc.h"
#include "ipc/wex/wex_test_service.h"
#include "wex_codec.pb-c.h"
#include "wex_codec.pb.h"

namespace {

constexpr size_t kBufferSize = 1 << 16;

// memcpy on this class of machine runs up to 50 times slower when its
// destination lies just above its source modulo 4096 (4K aliasing), so where
// the buffers fall would decide the figures.  Every source structure starts a
// page, the wire buffer too, and every destination lies half a page further:
// each codec copies between the same, alias-free places.
constexpr size_t kPage = 4096;
struct alignas(kPage) Arena {
  uint8_t wire[kBufferSize];
  uint8_t half_page[kPage / 2];
  uint8_t out[kBufferSize];
};
Arena g_arena;

// One message in its three in-memory forms.
struct Spec {
  const wex_idl_service_object* obj;
  uint32_t type;
  uint16_t msg_id;
  const void* wex_struct;
  uint32_t wex_size;
  const pb_msgdesc_t* pb_fields;
  const void* pb_struct;
  size_t pb_size;
  const ProtobufCMessage* pbc;
};

const wex_idl_service_object* ping_object() {
  return wex_ping_get_service_object(1, 7, 6);
}

const Spec& ping_spec() {
  static const char kName[] = "bench-client-001";  // 16 bytes
  alignas(kPage) static wex_ping_ping_req wex{};
  alignas(kPage) static wexbench_Ping pb = wexbench_Ping_init_zero;
  static Wexbench__Ping pbc = WEXBENCH__PING__INIT;
  static const Spec spec = [] {
    std::memcpy(wex.ping, "ping", 4);
    wex.client_name_valid = 1;
    wex.client_name.name_len = 16;
    std::memcpy(wex.client_name.name, kName, 16);

    std::memcpy(pb.ping, "ping", 4);
    pb.has_client_name = true;
    pb.client_name.size = 16;
    std::memcpy(pb.client_name.bytes, kName, 16);

    pbc.ping = {4, wex.ping};
    pbc.has_client_name = 1;
    pbc.client_name = {16, wex.client_name.name};
    return Spec{ping_object(), WEX_IDL_REQUEST, WEX_PING_MSG_PING,
                &wex,          sizeof wex,      wexbench_Ping_fields,
                &pb,           sizeof pb,       &pbc.base};
  }();
  return spec;
}

const Spec& echo_spec() {
  alignas(kPage) static wex_ping_data_req wex{};
  alignas(kPage) static wexbench_Echo pb = wexbench_Echo_init_zero;
  static Wexbench__Echo pbc = WEXBENCH__ECHO__INIT;
  static const Spec spec = [] {
    wex.data_len = WEX_PING_DATA_MAX;
    for (uint32_t i = 0; i < WEX_PING_DATA_MAX; ++i) wex.data[i] = static_cast<uint8_t>(i * 31);
    pb.data.size = WEX_PING_DATA_MAX;
    std::memcpy(pb.data.bytes, wex.data, WEX_PING_DATA_MAX);
    pbc.data = {WEX_PING_DATA_MAX, wex.data};
    return Spec{ping_object(), WEX_IDL_REQUEST, WEX_PING_MSG_DATA,
                &wex,          sizeof wex,      wexbench_Echo_fields,
                &pb,           sizeof pb,       &pbc.base};
  }();
  return spec;
}

const Spec& list_spec() {
  constexpr uint32_t kEntries = 32;
  alignas(kPage) static tp::wextest::List wex{};
  alignas(kPage) static wexbench_List pb = wexbench_List_init_zero;
  static Wexbench__List pbc = WEXBENCH__LIST__INIT;
  static Wexbench__Result pbc_result = WEXBENCH__RESULT__INIT;
  static Wexbench__Entry pbc_entries[kEntries];
  static Wexbench__Entry* pbc_entry_ptrs[kEntries];
  static std::string names[kEntries];
  static const Spec spec = [] {
    wex.total_valid = wex.revision_valid = wex.entries_valid = 1;
    wex.total = kEntries;
    wex.revision = 7;
    wex.entries_len = kEntries;
    pb.has_total = pb.has_revision = true;
    pb.total = kEntries;
    pb.revision = 7;
    pb.entries_count = kEntries;
    pbc.resp = &pbc_result;
    pbc.has_total = pbc.has_revision = 1;
    pbc.total = kEntries;
    pbc.revision = 7;
    pbc.n_entries = kEntries;
    pbc.entries = pbc_entry_ptrs;
    for (uint32_t i = 0; i < kEntries; ++i) {
      const size_t len = 20 + i * 44 / (kEntries - 1);  // 20 to 64 characters
      names[i] = "zel/modem/service/";
      while (names[i].size() < len)
        names[i].push_back(static_cast<char>('a' + names[i].size() % 26));
      const bool has_data = i % 2 == 0;

      tp::wextest::Entry& e = wex.entries[i];
      std::memcpy(e.name, names[i].data(), len);
      e.instance = i;
      e.data_valid = has_data;
      e.data = has_data ? i * 1000 : 0;

      wexbench_Entry& p = pb.entries[i];
      std::memcpy(p.name, names[i].data(), len);
      p.instance = i;
      p.has_data = has_data;
      p.data = e.data;

      pbc_entries[i] = WEXBENCH__ENTRY__INIT;
      pbc_entries[i].name = names[i].data();
      pbc_entries[i].instance = i;
      pbc_entries[i].has_data = has_data;
      pbc_entries[i].data = e.data;
      pbc_entry_ptrs[i] = &pbc_entries[i];
    }
    return Spec{tp::wextest::service(),
                WEX_IDL_RESPONSE,
                tp::wextest::kList,
                &wex,
                sizeof wex,
                wexbench_List_fields,
                &pb,
                sizeof pb,
                &pbc.base};
  }();
  return spec;
}

const Spec& many_spec() {
  alignas(kPage) static tp::wextest::Many wex{};
  alignas(kPage) static wexbench_Many pb = wexbench_Many_init_zero;
  static Wexbench__Many pbc = WEXBENCH__MANY__INIT;
  static const Spec spec = [] {
    for (uint32_t i = 0; i < 32; ++i) {
      wex.items[i].valid = 1;
      wex.items[i].value = i;
    }
    // Field vN = i: through each library's own field tables.
    pb_field_iter_t it;
    if (pb_field_iter_begin(&it, wexbench_Many_fields, &pb)) {
      do {
        *static_cast<bool*>(it.pSize) = true;
        *static_cast<uint32_t*>(it.pData) = it.tag - 1;
      } while (pb_field_iter_next(&it));
    }
    const ProtobufCMessageDescriptor& d = wexbench__many__descriptor;
    for (unsigned i = 0; i < d.n_fields; ++i) {
      auto* base = reinterpret_cast<char*>(&pbc);
      *reinterpret_cast<protobuf_c_boolean*>(base + d.fields[i].quantifier_offset) = 1;
      *reinterpret_cast<uint32_t*>(base + d.fields[i].offset) = d.fields[i].id - 1;
    }
    return Spec{tp::wextest::service(),
                WEX_IDL_REQUEST,
                tp::wextest::kMany,
                &wex,
                sizeof wex,
                wexbench_Many_fields,
                &pb,
                sizeof pb,
                &pbc.base};
  }();
  return spec;
}

// ---------------------------------------------------------------------------
// The codecs: prepare(spec) untimed, then encode(spec, out) -> bytes (0 on
// failure) and decode(spec, bytes, length, out) -> success.

struct Wex {
  static void prepare(const Spec&) {}
  static size_t encode(const Spec& s, uint8_t* out) {
    uint32_t len = 0;
    const int32_t rc = wex_idl_encode_msg(s.obj, s.type, s.msg_id, s.wex_struct, s.wex_size, out,
                                          kBufferSize, &len);
    return rc == 0 ? len : 0;
  }
  static bool decode(const Spec& s, const uint8_t* in, size_t len, uint8_t* out) {
    return wex_idl_decode_msg(s.obj, s.type, s.msg_id, in, static_cast<uint32_t>(len), out,
                              s.wex_size) == 0;
  }
};

struct Nanopb {
  static void prepare(const Spec&) {}
  static size_t encode(const Spec& s, uint8_t* out) {
    pb_ostream_t stream = pb_ostream_from_buffer(out, kBufferSize);
    return pb_encode(&stream, s.pb_fields, s.pb_struct) ? stream.bytes_written : 0;
  }
  static bool decode(const Spec& s, const uint8_t* in, size_t len, uint8_t* out) {
    pb_istream_t stream = pb_istream_from_buffer(in, len);
    return pb_decode(&stream, s.pb_fields, out);
  }
};

struct ProtobufC {
  static void prepare(const Spec&) {}
  static size_t encode(const Spec& s, uint8_t* out) { return protobuf_c_message_pack(s.pbc, out); }
  static bool decode(const Spec& s, const uint8_t* in, size_t len, uint8_t*) {
    ProtobufCMessage* m = protobuf_c_message_unpack(s.pbc->descriptor, nullptr, len, in);
    if (m == nullptr) return false;
    protobuf_c_message_free_unpacked(m, nullptr);
    return true;
  }
};

// The wex-encoded bytes, copied: from a page of their own when encoding.
struct Memcpy {
  alignas(kPage) static inline uint8_t source[kBufferSize];
  static inline size_t source_len = 0;

  static void prepare(const Spec& s) { source_len = Wex::encode(s, source); }
  static size_t encode(const Spec&, uint8_t* out) {
    std::memcpy(out, source, source_len);
    return source_len;
  }
  static bool decode(const Spec&, const uint8_t* in, size_t len, uint8_t* out) {
    std::memcpy(out, in, len);
    return true;
  }
};

template <typename Codec>
void BM_Encode(benchmark::State& state, const Spec& (*spec)()) {
  const Spec& s = spec();
  Codec::prepare(s);
  size_t len = Codec::encode(s, g_arena.out);
  if (len == 0) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    len = Codec::encode(s, g_arena.out);
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
  state.counters["wire_bytes"] = static_cast<double>(len);
}

template <typename Codec>
void BM_Decode(benchmark::State& state, const Spec& (*spec)()) {
  const Spec& s = spec();
  Codec::prepare(s);
  const size_t len = Codec::encode(s, g_arena.wire);
  if (len == 0 || !Codec::decode(s, g_arena.wire, len, g_arena.out)) {
    state.SkipWithError("decode failed");
    return;
  }
  if constexpr (std::is_same_v<Codec, Wex>) {
    if (std::memcmp(g_arena.out, s.wex_struct, s.wex_size) != 0) {
      state.SkipWithError("decoded structure differs from the encoded one");
      return;
    }
  }
  for (auto _ : state) {
    const bool ok = Codec::decode(s, g_arena.wire, len, g_arena.out);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

struct Message {
  const char* name;
  const Spec& (*spec)();
};

constexpr Message kMessages[] = {
    {"ping", ping_spec}, {"echo", echo_spec}, {"list", list_spec}, {"many", many_spec}};

template <typename Codec>
void register_codec(const char* codec, std::vector<tp::bench::Pair>* pairs) {
  for (const Message& m : kMessages) {
    for (const std::string op : {"BM_Encode", "BM_Decode"}) {
      const std::string name = op + "<" + codec + ">/" + m.name;
      if (op == "BM_Encode") {
        benchmark::RegisterBenchmark(name.c_str(), BM_Encode<Codec>, m.spec);
      } else {
        benchmark::RegisterBenchmark(name.c_str(), BM_Decode<Codec>, m.spec);
      }
      if constexpr (!std::is_same_v<Codec, Wex>) {
        pairs->push_back({op + "<Wex>/" + m.name, name});
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<tp::bench::Pair> pairs;
  register_codec<Wex>("Wex", &pairs);
  register_codec<Nanopb>("Nanopb", &pairs);
  register_codec<ProtobufC>("ProtobufC", &pairs);
  register_codec<Memcpy>("Memcpy", &pairs);
  return tp::bench::run_with_ratios(argc, argv, pairs);
}
