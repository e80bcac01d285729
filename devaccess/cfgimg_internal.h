// Shared by the configuration-image catalogue's own files only.
#pragma once

#include "devaccess/cfgimg.h"

namespace tp::cfgimg {

// The process's catalogue, or null before it is built and after it is freed.
cfgimg_catalogue* catalogue();

// The operations the catalogue reads the image through: the mapped image is
// the one medium here.
inline const cfgimg_image_ops& image_ops() {
  return *cfgimg_memory_ops();
}

}  // namespace tp::cfgimg
