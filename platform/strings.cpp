// Bounded copies the kernel library offers (the host C library has neither).
#include <cstring>

#include "platform/velo.h"

size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size) {
  const size_t n = dst_size < src_size ? dst_size : src_size;
  // memmove lets the ranges overlap; a zero count never reaches it.
  if (n != 0) std::memmove(dst, src, n);
  return n;
}

size_t strlcpy(char* dst, const char* src, size_t size) {
  const size_t length = std::strlen(src);
  if (size != 0) {
    // Keeps one byte for the terminator: "hello" into size 4 stores "hel" and returns 5.
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return length;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  const size_t used = strnlen(dst, size);
  if (used == size) return size + std::strlen(src);
  // "cde" appended to "ab" in 4 bytes leaves "abc" and returns 5.
  return used + strlcpy(dst + used, src, size - used);
}
