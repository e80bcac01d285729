// The simulated error driver: keeps the record's addresses, answers the
// configuration byte, and reports the record when the domain ends.
//
// The record holds only the low 32 bits of the failing site's descriptor
// address.  The descriptor lies in the program's own image, so the driver
// restores the address from the image's loaded segments (noted at install,
// outside the dying path) and reads the descriptor only when it and its texts
// lie inside a readable segment.
#include "platform/rootdomain/err_dak_pd.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace tp::sim {
namespace {

// Offsets the root domain reads (header part, then error part).
constexpr size_t kHdrFixed[6] = {0x000, 0x004, 0x008, 0x108, 0x10C, 0x118};
constexpr bool kHdrFixedIsByte[6] = {false, true, false, true, false, false};
constexpr size_t kHdrReentryTicks = 0x130;
constexpr size_t kHdrReentryText = 0x378;
constexpr size_t kHdrFlags = 0xAC0;
constexpr size_t kHdrConfigByte = 0xAE4;
constexpr size_t kHdrIdentity = 0xAE8;
constexpr size_t kErrDescriptor = 0x00C;
constexpr size_t kErrContext = 0x010;
constexpr size_t kErrFlags = 0x10C;
constexpr size_t kErrAuxMsg = 0x120;
constexpr uint32_t kMethodGetByte = 261;

// The domain's descriptor as this process lays it out (packed, as on the
// target): the stand-in shares the image, so the record's descriptor address
// leads to this shape.
struct [[gnu::packed]] Descriptor {
  uint16_t line;
  const char* fmt;
  const char* fname;
};
static_assert(sizeof(Descriptor) == 2 + 2 * sizeof(void*));

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void copy_text(char* dst, size_t size, const uint8_t* src) {
  std::memcpy(dst, src, size - 1);
  dst[size - 1] = 0;
}

// ---- the program image's readable segments
struct Segment {
  uintptr_t start;
  uintptr_t end;
};
constexpr int kMaxSegments = 16;
Segment image_segments[kMaxSegments];
int image_segment_count = 0;

int note_main_program(dl_phdr_info* info, size_t, void*) {
  for (int i = 0; i < info->dlpi_phnum && image_segment_count < kMaxSegments; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_R) == 0) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    image_segments[image_segment_count++] = {start, start + ph.p_memsz};
  }
  return 1;  // the first object listed is the program itself
}

// The readable image bytes from p on, or 0 when p is outside the image.
size_t readable_from(uintptr_t p) {
  for (int i = 0; i < image_segment_count; ++i) {
    if (p >= image_segments[i].start && p < image_segments[i].end) {
      return image_segments[i].end - p;
    }
  }
  return 0;
}

// The full address of an image object from its low 32 bits.
uintptr_t image_address(uint32_t low, size_t bytes) {
  for (int i = 0; i < image_segment_count; ++i) {
    // 64-bit arithmetic on every host: on a 32-bit one the low bits are the
    // whole address and the second candidate lies beyond the address space.
    const uint64_t high = uint64_t{image_segments[i].start} & ~uint64_t{0xFFFFFFFF};
    for (uint64_t candidate : {high | low, (high + (uint64_t{1} << 32)) | low}) {
      if (candidate <= UINTPTR_MAX && readable_from(static_cast<uintptr_t>(candidate)) >= bytes) {
        return static_cast<uintptr_t>(candidate);
      }
    }
  }
  return 0;
}

// A terminated text inside the image, or null.
const char* image_text(const char* p) {
  const size_t room = readable_from(reinterpret_cast<uintptr_t>(p));
  if (room == 0 || memchr(p, 0, room) == nullptr) return nullptr;
  return p;
}

// ---- the line, built without allocation
class Line {
 public:
  void clear() { length_ = 0; }
  void put(const char* s) {
    while (*s != 0) put_char(*s++);
  }
  void put_char(char c) {
    if (length_ < sizeof text_ - 2) text_[length_++] = c;
  }
  void put_hex(uint64_t value, int digits, bool upper = false) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digit[16];
    int n = 0;
    do {
      digit[n++] = alphabet[value & 0xF];
      value >>= 4;
    } while (value != 0 && n < 16);
    for (int i = n; i < digits; ++i) put_char('0');
    while (n > 0) put_char(digit[--n]);
  }
  void put_word(const char* key, uint32_t value) {
    put(key);
    put("=0x");
    put_hex(value, 8);
  }
  void put_quoted(const char* key, const char* text, size_t limit = 512) {
    put(key);
    put("=\"");
    for (size_t i = 0; text != nullptr && i < limit && text[i] != 0; ++i) put_escaped(text[i]);
    put_char('"');
  }
  void put_escaped(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      put_char('\\');
      put_char(c);
    } else if (c == '\n') {
      put("\\n");
    } else if (c == '\t') {
      put("\\t");
    } else if (u < 0x20 || u >= 0x7F) {
      put("\\x");
      put_hex(u, 2);
    } else {
      put_char(c);
    }
  }
  // One conversion of the descriptor's text over a parameter word.
  void put_converted(char conversion, uint32_t word, int width, bool zero_pad, bool left) {
    char digits[24];
    int n = 0;
    bool negative = false;
    uint64_t value = word;
    if (conversion == 'd' || conversion == 'i') {
      const int32_t signed_word = static_cast<int32_t>(word);
      negative = signed_word < 0;
      value = negative ? uint64_t{0} - static_cast<int64_t>(signed_word) : word;
    }
    const unsigned base = conversion == 'o'                                               ? 8
                          : (conversion == 'd' || conversion == 'i' || conversion == 'u') ? 10
                                                                                          : 16;
    const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    if (conversion == 'c') {
      digits[n++] = static_cast<char>(word);
    } else {
      do {
        digits[n++] = alphabet[value % base];
        value /= base;
      } while (value != 0);
    }
    if (negative) digits[n++] = '-';
    for (int pad = n; !left && pad < width; ++pad) put_char(zero_pad ? '0' : ' ');
    for (int i = n - 1; i >= 0; --i) put_escaped(digits[i]);
    for (int pad = n; left && pad < width; ++pad) put_char(' ');
  }
  // The descriptor's text with its conversions taking the parameter words in
  // turn; "%s" cannot be followed into the domain and shows its word.
  void put_expanded(const char* fmt, const uint32_t* params) {
    put("msg=\"");
    int next = 0;
    for (const char* p = fmt; p != nullptr && *p != 0; ++p) {
      if (*p != '%') {
        put_escaped(*p);
        continue;
      }
      ++p;
      bool zero_pad = false;
      bool left = false;
      for (; *p == '0' || *p == '-' || *p == '#' || *p == '+' || *p == ' '; ++p) {
        zero_pad |= *p == '0';
        left |= *p == '-';
      }
      int width = 0;
      for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
      while (*p == 'l' || *p == 'h' || *p == 'z') ++p;
      if (*p == 0) break;
      if (*p == '%') {
        put_char('%');
        continue;
      }
      const uint32_t word = next < 3 ? params[next++] : 0;
      if (*p == 's' || *p == 'p') {
        put("0x");
        put_hex(word, 0);
      } else {
        put_converted(*p, word, width, zero_pad, left);
      }
    }
    put_char('"');
  }
  void write_to(int fd) {
    text_[length_++] = '\n';
    const char* p = text_;
    size_t left = length_;
    while (left > 0) {
      const ssize_t n = write(fd, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  char text_[4096];
  size_t length_ = 0;
};

class ErrDakPd final : public Driver {
 public:
  int open(std::string_view, std::span<const dak_word> extra) override {
    if (extra.size() < 4 || extra[0] == 0 || extra[1] == 0) return DAK_ERR_BAD_ARGS;
    header_.store(extra[0]);
    err_.store(extra[1]);
    buffer_.store(extra[2]);
    buffer_size_.store(extra[3]);
    opened_.store(true, std::memory_order_release);
    std::call_once(observer_once_, [this] { add_exit_observer(&ErrDakPd::on_domain_end, this); });
    return 0;
  }

  int invoke(int, uint32_t method, std::span<const dak_word> words) override {
    if (method != kMethodGetByte) return DAK_ERR_NO_METHOD;
    if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
    const int value = config_byte_.load();
    if (value >= 0) *reinterpret_cast<uint8_t*>(words[0]) = static_cast<uint8_t>(value);
    return 0;
  }

  void set_config_byte(int value) { config_byte_.store(value); }

  bool last_open(ErrDakPdOpen* out) const {
    if (!opened_.load(std::memory_order_acquire)) return false;
    *out = {header_.load(), err_.load(), buffer_.load(), buffer_size_.load()};
    return true;
  }

 private:
  static void on_domain_end(void* context, bool, uint32_t) {
    // A record is the root's to read once the domain itself ended; a stop
    // from the host may have cut a fatal error off halfway through it.
    if (stopped_by_host()) return;
    auto* self = static_cast<ErrDakPd*>(context);
    const auto* header = reinterpret_cast<const uint8_t*>(self->header_.load());
    const auto* err = reinterpret_cast<const uint8_t*>(self->err_.load());
    // Static: the dying thread's stack may be small, and only it gets here.
    static CrashRecordFields fields;
    decode_crash_record(header, err, &fields);
    if (fields.err_flags == 0 && fields.hdr_flags == 0) return;  // nothing recorded
    print_record(fields);
    write_record_file(header, err);
  }

  static void print_record(const CrashRecordFields& f) {
    static Line line;
    line.clear();
    line.put("err_dak_pd: crash ");
    line.put_word("desc", f.descriptor);
    const uintptr_t at = image_address(f.descriptor, sizeof(Descriptor));
    const auto* desc = reinterpret_cast<const Descriptor*>(at);
    const char* file = desc != nullptr ? image_text(desc->fname) : nullptr;
    const char* fmt = desc != nullptr ? image_text(desc->fmt) : nullptr;
    line.put_quoted(" file", file);
    line.put(" line=");
    line.put_converted('u', desc != nullptr ? desc->line : 0, 0, false, false);
    line.put_quoted(" text", fmt);
    line.put_word(" p1", f.params[0]);
    line.put_word(" p2", f.params[1]);
    line.put_word(" p3", f.params[2]);
    line.put_word(" err_flags", f.err_flags);
    line.put_word(" hdr_flags", f.hdr_flags);
    line.put_quoted(" aux", f.aux_msg);
    line.put_char(' ');
    line.put_expanded(fmt, f.params);
    line.write_to(STDERR_FILENO);
  }

  static void write_record_file(const uint8_t* header, const uint8_t* err) {
    const char* path = getenv(kCrashRecordFileEnv);
    if (path == nullptr || *path == 0) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool ok =
        write(fd, header, kCrashHeaderBytes) == static_cast<ssize_t>(kCrashHeaderBytes) &&
        write(fd, err, kCrashErrBytes) == static_cast<ssize_t>(kCrashErrBytes);
    (void)ok;
    ::close(fd);
  }

  std::atomic<uintptr_t> header_{0};
  std::atomic<uintptr_t> err_{0};
  std::atomic<uintptr_t> buffer_{0};
  std::atomic<uintptr_t> buffer_size_{0};
  std::atomic<bool> opened_{false};
  std::atomic<int> config_byte_{1};
  std::once_flag observer_once_;
};

ErrDakPd& driver() {
  static ErrDakPd* d = new ErrDakPd;
  return *d;
}

}  // namespace

void err_dak_pd_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    dl_iterate_phdr(note_main_program, nullptr);
    register_driver(kErrDakPdPath, &driver());
  });
}

void err_dak_pd_set_config_byte(int value) {
  driver().set_config_byte(value);
}

bool err_dak_pd_last_open(ErrDakPdOpen* out) {
  return driver().last_open(out);
}

void decode_crash_record(const uint8_t* header, const uint8_t* err, CrashRecordFields* out) {
  // The domain writes the configuration byte after the open, on its own
  // thread; the acquire pairs with its release store and comes first so that
  // what the domain wrote before it is seen too.
  out->config_byte = __atomic_load_n(header + kHdrConfigByte, __ATOMIC_ACQUIRE);
  for (int i = 0; i < 3; ++i) out->params[i] = le32(err + 4 * i);
  out->descriptor = le32(err + kErrDescriptor);
  for (int i = 0; i < 33; ++i) out->context[i] = le32(err + kErrContext + 4 * i);
  out->err_flags = le32(err + kErrFlags);
  copy_text(out->aux_msg, sizeof out->aux_msg, err + kErrAuxMsg);
  for (int i = 0; i < 6; ++i) {
    out->hdr_fixed[i] = kHdrFixedIsByte[i] ? header[kHdrFixed[i]] : le32(header + kHdrFixed[i]);
  }
  out->reentry_ticks = uint64_t{le32(header + kHdrReentryTicks)} |
                       uint64_t{le32(header + kHdrReentryTicks + 4)} << 32;
  copy_text(out->reentry_text, sizeof out->reentry_text, header + kHdrReentryText);
  out->hdr_flags = le32(header + kHdrFlags);
  for (int i = 0; i < 4; ++i) {
    copy_text(out->identity[i], sizeof out->identity[i], header + kHdrIdentity + 128 * i);
  }
}

}  // namespace tp::sim
