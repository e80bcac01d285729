// The relationship of a name to this domain: the user-domain rule (5-7) and
// the root-domain rule (1-4), over the tokens of the name and the local
// database.
#include <memory>

#include "base/servreg_localdb.h"
#include "core/core.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_name.h"

namespace {

// Comparisons of name parts run over at most 64 characters.
constexpr uint32_t kCompareLength = 64;

// Releases a token string through brimheap_free when its Token goes out of scope, so the early
// returns in the rules below need no cleanup of their own.
struct HeapFree {
  void operator()(char* text) const { brimheap_free(text); }
};
using Token = std::unique_ptr<char, HeapFree>;

// Returns the parts of the name from index first up to, but not including, last: the rules take
// (0, 1) for the soc, (1, 2) for the subsystem and (0, 3) for the whole domain. The result can be
// null, and the rules test it before they compare it.
Token tokens(const char* name, uint32_t first, uint32_t last) {
  return Token(servreg_name_tokens(name, first, last, "/"));
}

const char* localdb_text(int32_t index) {
  return static_cast<const char*>(servreg_localdb_info(index));
}

bool equals_localdb(const Token& token, int32_t index) {
  return servreg_strncmp(token.get(), localdb_text(index), kCompareLength) == 0;
}

// Stores a relationship the rule settled on.
int32_t answer(uint8_t* out, uint8_t relationship) {
  *out = relationship;
  return 0;
}

}  // namespace

// Goes from the coarsest part of the name to the finest and stops at the first that decides. The
// output is zeroed before any token is taken, so a -1 leaves 0 there rather than an old value.
int32_t servreg_relation_from_user_pd(const char* name, uint8_t* relationship) {
  if (name == nullptr || relationship == nullptr) return -1;
  *relationship = 0;
  const Token soc = tokens(name, 0, 1);
  if (!soc) return -1;
  if (!equals_localdb(soc, SERVREG_LOCALDB_SOC_NAME))
    return answer(relationship, SERVREG_REL_USER_OTHER);
  // The three-part match comes before the subsystem test, because another domain of the same
  // subsystem would pass that test as well.
  const Token domain = tokens(name, 0, 3);
  if (!domain) return -1;
  if (equals_localdb(domain, SERVREG_LOCALDB_DOMAIN_NAME))
    return answer(relationship, SERVREG_REL_LOCAL);
  const Token subsystem = tokens(name, 1, 2);
  if (!subsystem) return -1;
  if (!equals_localdb(subsystem, SERVREG_LOCALDB_SUBSYSTEM_NAME)) {
    return answer(relationship, SERVREG_REL_USER_OTHER);
  }
  // Here a missing token is an answer and not a failure: the soc and subsystem match but the
  // domain differs, and the presence of a fourth part picks between the two results.
  const Token service = tokens(name, 3, 4);
  return answer(relationship, service ? SERVREG_REL_USER_PD : SERVREG_REL_LOCAL);
}

int32_t servreg_relation_from_root_pd(const char* name, uint8_t* relationship) {
  if (name == nullptr || relationship == nullptr) return -1;
  *relationship = 0;
  const Token soc = tokens(name, 0, 1);
  if (!soc) return -1;
  if (!equals_localdb(soc, SERVREG_LOCALDB_SOC_NAME)) {
    return answer(relationship, SERVREG_REL_OTHER_SUBSYSTEM);
  }
  const Token domain = tokens(name, 0, 3);
  if (!domain) return -1;
  if (equals_localdb(domain, SERVREG_LOCALDB_DOMAIN_NAME))
    return answer(relationship, SERVREG_REL_SAME_PD);
  const Token subsystem = tokens(name, 1, 2);
  if (!subsystem) return -1;
  if (!equals_localdb(subsystem, SERVREG_LOCALDB_SUBSYSTEM_NAME)) {
    return answer(relationship, SERVREG_REL_OTHER_SUBSYSTEM);
  }
  // By now the name has this soc and this subsystem but a different domain, so its third part
  // alone tells the root domain from a sibling.
  const Token pd = tokens(name, 2, 3);
  if (!pd) return -1;
  const bool root = servreg_strncmp(pd.get(), "root_pd", kCompareLength) == 0;
  return answer(relationship, root ? SERVREG_REL_ROOT_PD : SERVREG_REL_OTHER_PD);
}

int32_t servreg_get_relation(const char* name, uint8_t* relationship) {
  // A null out pointer gets nothing written: there is nowhere to write.
  if (relationship == nullptr) return -1;
  *relationship = 0;
  if (name == nullptr) return -1;
  // A nonzero entry in the monitor table settles the answer without splitting the name; 0 means
  // the table has none and the rules must work it out.
  const uint8_t known = tp::servreg::known_relationship(name);
  if (known != 0) return answer(relationship, known);
  // The rule is chosen by this domain's own name in the local database, not by the name being
  // asked about.
  const bool root_domain =
      servreg_strncmp(localdb_text(SERVREG_LOCALDB_PD_NAME), "root_pd", kCompareLength) == 0;
  return root_domain ? servreg_relation_from_root_pd(name, relationship)
                     : servreg_relation_from_user_pd(name, relationship);
}
