// The fatal-error entries for the fuzz targets, which link no crash record:
// a fatal error prints its site and text and aborts, so the fuzzer reports
// it as a crash with the input that reached it.
#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"

namespace {

[[noreturn]] void fatal(const err_fatal_desc_type* desc) {
  std::fprintf(stderr, "fatal error in %s: %s\n", desc->fname, desc->fmt);
  std::abort();
}

}  // namespace

void err_fatal_0(const err_fatal_desc_type* desc) {
  fatal(desc);
}
void err_fatal_1(const err_fatal_desc_type* desc, uint32_t) {
  fatal(desc);
}
void err_fatal_2(const err_fatal_desc_type* desc, uint32_t, uint32_t) {
  fatal(desc);
}
void err_fatal_3(const err_fatal_desc_type* desc, uint32_t, uint32_t, uint32_t) {
  fatal(desc);
}
