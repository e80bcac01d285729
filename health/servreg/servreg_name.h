// Service-registry names: checking, joining, splitting and hashing them, and
// the relationship of a name to this domain.
//
// A domain name has three parts, soc/subsystem/protection domain
// ("zel/modem/tidepool"); a service name two, provider/service
// ("tms/servreg"); a service of a domain is both joined with a slash.  Token
// i of a name is its i-th part: 0 soc, 1 subsystem, 2 protection domain,
// 3 service provider, 4 service.
//
// Every string these calls return is the caller's, freed with brimheap_free.
// Context: any thread.  Blocks: only on the default heap's lock (and the
// monitor's table lock for servreg_get_relation).
#pragma once

#include <cstdint>

// Relationship of a name to this domain.  The root-domain rule gives 1-4,
// the user-domain rule (this domain's) 5-7.
inline constexpr uint8_t SERVREG_REL_SAME_PD = 1;
inline constexpr uint8_t SERVREG_REL_ROOT_PD = 2;          // "root_pd" of the same subsystem
inline constexpr uint8_t SERVREG_REL_OTHER_PD = 3;         // another domain, same subsystem
inline constexpr uint8_t SERVREG_REL_OTHER_SUBSYSTEM = 4;  // another subsystem or soc
inline constexpr uint8_t SERVREG_REL_LOCAL = 5;       // same domain, or a domain of the subsystem
                                                      // named without a service part
inline constexpr uint8_t SERVREG_REL_USER_PD = 6;     // a service of another domain, same subsystem
inline constexpr uint8_t SERVREG_REL_USER_OTHER = 7;  // another subsystem or soc

// Whether a relationship is served here, at the root domain (through the
// notifier device), or by the user-domain hooks.
inline bool servreg_rel_is_local(uint8_t rel) {
  return rel == SERVREG_REL_SAME_PD || rel == SERVREG_REL_LOCAL;
}
inline bool servreg_rel_is_remote(uint8_t rel) {
  return rel == SERVREG_REL_ROOT_PD || rel == SERVREG_REL_OTHER_PD ||
         rel == SERVREG_REL_OTHER_SUBSYSTEM || rel == SERVREG_REL_USER_OTHER;
}
inline bool servreg_rel_is_user(uint8_t rel) { return rel == SERVREG_REL_USER_PD; }

// Longest name the token routines keep: they work on a 64-byte copy, so a
// longer name is cut to its first 63 characters before it is split.
inline constexpr uint32_t SERVREG_NAME_MAX = 63;

// Checks a domain name and an optional service name.
// Returns 0 when valid: without a service, a name of exactly 2 slashes (a
// domain) or 4 (a domain and a service already joined); with one, a domain of
// exactly 2 slashes and a non-empty service of exactly 1.  Else -5 (also for
// a null domain).
int32_t servreg_check_name_format(const char* domain, const char* service);

// domain + "/" + service, or a copy of the domain without a service.  Null
// for a null domain or when the heap has no room.
char* servreg_join_name(const char* domain, const char* service);

// "sr:" + name (the run-control name of a service's state), or null.
char* servreg_create_sync_name(const char* name);

// Tokens first .. last-1 of name split at delimiter, joined with "/", in a
// new 64-byte string.  Null when last is not above first, name or delimiter
// is null, the name has no token last-1, or nothing was taken.  The name is
// cut to SERVREG_NAME_MAX characters first.
char* servreg_name_tokens(const char* name, uint32_t first, uint32_t last, const char* delimiter);

// The tokens a mask selects (bit i: token i; the set bits must be one run):
// 0x4 the protection domain, 0x7 the domain, 0x18 the service.  Null for mask
// 0, bits that are not one run, or a name without those tokens.
char* servreg_name_part(const char* name, uint32_t mask);

// The relationship of a full name to this domain into *relationship.  A
// known monitor node answers with its own; otherwise the rule of this
// domain's kind (root-domain rule when its protection domain is "root_pd").
// Returns 0, or -1 for a null name, a null out pointer (nothing written) or
// a name without the tokens the rule needs (*relationship is then 0).
int32_t servreg_get_relation(const char* name, uint8_t* relationship);
// The two rules alone; same results.
int32_t servreg_relation_from_user_pd(const char* name, uint8_t* relationship);
int32_t servreg_relation_from_root_pd(const char* name, uint8_t* relationship);

// The ELF string hash of text modulo buckets (0 for a null text or no buckets).
uint32_t servreg_hash(const char* text, uint32_t buckets);
// Length of text; 0 for null.
uint32_t servreg_strlen(const char* text);
// Compares at most n characters as unsigned bytes, stopping after a's
// terminator: -1, 0 or 1.  n = 0 gives 0; a null text is never equal (-1).
int32_t servreg_strncmp(const char* a, const char* b, uint32_t n);
