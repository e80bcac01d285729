// The image identity lines: "<NAME>=" followed by the build's value.
#include "health/err_coredump.h"

#ifndef TP_IMAGE_VERSION
#error "TP_IMAGE_VERSION and the other identity values come from health/CMakeLists.txt"
#endif

const char* const err_image_identity_lines[ERR_HDR_IDENTITY_LINES] = {
    "RB_IMAGE_VERSION_STRING=" TP_IMAGE_VERSION,
    "IMAGE_VARIANT_STRING=" TP_IMAGE_VARIANT,
    "OEM_IMAGE_VERSION_STRING=" TP_OEM_IMAGE_VERSION,
    "OEM_IMAGE_UUID_STRING=" TP_OEM_IMAGE_UUID,
};
