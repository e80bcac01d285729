// Service-registry name routines (checking, joining, splitting, hashing).
#include "health/servreg/servreg_name.h"

#include <bit>
#include <cstring>

#include "core/core.h"

namespace {

// Buffer of the token routines: a name and its result each fit in one.
constexpr size_t kTokenBuffer = SERVREG_NAME_MAX + 1;

// Reads text without a null check, so callers must rule out null first.
uint32_t count_slashes(const char* text) {
  uint32_t slashes = 0;
  for (; *text != '\0'; ++text) slashes += *text == '/' ? 1 : 0;
  return slashes;
}

char* copy_joined(const char* head, const char* separator, const char* tail) {
  // The sizes are summed up front so that the bounded copies below never cut anything:
  // "zel/modem/tidepool" (18), "/" (1) and "tms/servreg" (11) plus the terminator take 31 bytes.
  const size_t size = std::strlen(head) + std::strlen(separator) + std::strlen(tail) + 1;
  auto* text = static_cast<char*>(brimheap_calloc(1, size));
  if (text == nullptr) return nullptr;
  strlcpy(text, head, size);
  strlcat(text, separator, size);
  strlcat(text, tail, size);
  return text;
}

}  // namespace

int32_t servreg_check_name_format(const char* domain, const char* service) {
  if (domain == nullptr) return -5;
  const uint32_t domain_slashes = count_slashes(domain);
  if (service == nullptr) return domain_slashes == 2 || domain_slashes == 4 ? 0 : -5;
  if (*service == '\0') return -5;
  return domain_slashes == 2 && count_slashes(service) == 1 ? 0 : -5;
}

char* servreg_join_name(const char* domain, const char* service) {
  if (domain == nullptr) return nullptr;
  return service != nullptr ? copy_joined(domain, "/", service) : copy_joined(domain, "", "");
}

char* servreg_create_sync_name(const char* name) {
  return name != nullptr ? copy_joined("sr:", "", name) : nullptr;
}

char* servreg_name_tokens(const char* name, uint32_t first, uint32_t last, const char* delimiter) {
  if (last <= first || name == nullptr || delimiter == nullptr) return nullptr;
  auto* copy = static_cast<char*>(brimheap_calloc(1, kTokenBuffer));
  auto* result = static_cast<char*>(brimheap_calloc(1, kTokenBuffer));
  // Either allocation may fail alone, so both pointers are released here to avoid leaking the
  // other one.
  if (copy == nullptr || result == nullptr) {
    brimheap_free(copy);
    brimheap_free(result);
    return nullptr;
  }
  // strtok_r writes terminators into the text it splits, so it works on this copy and leaves the
  // caller's name intact.
  strlcpy(copy, name, kTokenBuffer);
  char* rest = nullptr;
  const char* token = strtok_r(copy, delimiter, &rest);
  uint32_t index = 0;
  for (; token != nullptr && index < last; ++index) {
    if (index >= first) {
      strlcat(result, token, kTokenBuffer);
      strlcat(result, "/", kTokenBuffer);
    }
    if (index + 1 < last) token = strtok_r(nullptr, delimiter, &rest);
  }
  brimheap_free(copy);
  const size_t length = std::strlen(result);
  // When the name runs out of tokens, index stops short of last. Asking for token 3 of a
  // three-part name ends with index 3 and last 4, so the caller gets null rather than a partial
  // result.
  if (index < last || length == 0) {
    brimheap_free(result);
    return nullptr;
  }
  // Drop the "/" behind the last token.  A result that filled the buffer has
  // lost that "/" already, and its last character is a name's own.
  if (result[length - 1] == '/') result[length - 1] = '\0';
  return result;
}

// The lowest set bit gives the first token and the length of the run gives the count. Mask 0x18
// has first 3 and run 2, so tokens 3 and 4 are joined. Mask 0x5 has run 1 with a bit left over, so
// it is refused.
char* servreg_name_part(const char* name, uint32_t mask) {
  if (mask == 0) return nullptr;
  const auto first = static_cast<uint32_t>(std::countr_zero(mask));
  const uint32_t run_bits = mask >> first;
  const auto run = static_cast<uint32_t>(std::countr_one(run_bits));
  // Mask 0xFFFFFFFF gives a run of 32, and shifting a 32-bit value by 32 is undefined, so the
  // length is tested before the shift.
  if (run < 32 && (run_bits >> run) != 0) return nullptr;  // a second run
  return servreg_name_tokens(name, first, first + run, "/");
}

uint32_t servreg_hash(const char* text, uint32_t buckets) {
  if (text == nullptr || buckets == 0) return 0;
  uint32_t h = 0;
  for (const auto* byte = reinterpret_cast<const unsigned char*>(text); *byte != 0; ++byte) {
    h = (h << 4) + *byte;
    // The top four bits are folded into bits 4 to 7 and then cleared. That keeps h below 2^28, so
    // the next shift by 4 pushes no bits out.
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h % buckets;
}

uint32_t servreg_strlen(const char* text) {
  return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

int32_t servreg_strncmp(const char* a, const char* b, uint32_t n) {
  // Tested before the null check, so a compare of zero characters gives 0 even for null texts.
  if (n == 0) return 0;
  if (a == nullptr || b == nullptr) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    // The bytes are equal here, so a zero means both texts ended together, and reading further
    // would run past them.
    if (ca == 0) break;
  }
  return 0;
}
