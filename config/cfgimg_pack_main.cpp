// cfgimg_pack: writes a configuration image from device-tree blobs.
//
//   cfgimg_pack OUTPUT [NAME FILE CHIP_KEY PLATFORM_KEY]...
//
// Each entry is named NAME and holds the bytes of FILE; the keys are 64-bit
// numbers (decimal, or hexadecimal with 0x).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/cfgimg_pack.h"

namespace {

constexpr int kFieldsPerEntry = 4;

// Base 0 also reads a leading 0 as octal, so "010" is 8. The first-character test turns away "-1",
// which strtoull would wrap to 2^64 - 1. *out is written even when the result is false.
bool parse_key(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(text, &end, 0);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

// An empty file succeeds and leaves *out empty.
bool read_file(const char* path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// |format| must hold exactly one %s, for |detail|. Returns the exit status, so main can return the
// call itself.
int fail(const char* format, const char* detail) {
  std::fprintf(stderr, "cfgimg_pack: ");
  std::fprintf(stderr, format, detail);
  std::fprintf(stderr, "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // OUTPUT alone (argc 2) is valid and gives an image without entries; two entries make argc 10.
  // The multiple of four keeps argv[i + 3] in range below.
  if (argc < 2 || (argc - 2) % kFieldsPerEntry != 0) {
    std::fprintf(stderr, "usage: %s OUTPUT [NAME FILE CHIP_KEY PLATFORM_KEY]...\n", argv[0]);
    return 2;
  }
  std::vector<tp::config::PackEntry> entries;
  for (int i = 2; i < argc; i += kFieldsPerEntry) {
    tp::config::PackEntry e;
    e.name = argv[i];
    if (!read_file(argv[i + 1], &e.data)) return fail("cannot read '%s'", argv[i + 1]);
    if (!parse_key(argv[i + 2], &e.chip_key)) return fail("bad chip key '%s'", argv[i + 2]);
    if (!parse_key(argv[i + 3], &e.platform_key)) {
      return fail("bad platform key '%s'", argv[i + 3]);
    }
    entries.push_back(std::move(e));
  }
  tp::config::PackedImage image;
  std::string error;
  if (!tp::config::pack_cfgimg(entries, &image, &error)) return fail("%s", error.c_str());
  // Opened only once every input is read and packed, since opening truncates: a bad argument
  // leaves an existing output as it was.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  // Closing flushes the buffered bytes, so a late write error shows in the stream state tested
  // next.
  out.close();
  if (!out) return fail("cannot write '%s'", argv[1]);
  return 0;
}
