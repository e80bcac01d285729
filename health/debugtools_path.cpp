/*
 * Joins the fixed prefix and a name in a zeroed heap buffer; names beyond 107 characters are cut.
 */
#include "health/debugtools_path.h"

#include "core/core.h"
#include "platform/velo.h"

char* tms_debugtools_path(const char* name) {
  auto* path = static_cast<char*>(brimheap_calloc(1, TMS_DEBUGTOOLS_PATH_SIZE));
  if (path == nullptr) return nullptr;
  strlcpy(path, TMS_DEBUGTOOLS_PATH, TMS_DEBUGTOOLS_PATH_SIZE);
  strlcat(path, name, TMS_DEBUGTOOLS_PATH_SIZE);
  return path;
}
