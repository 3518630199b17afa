/*
 * Turns the build's version macros into objects; the header's extern declarations give these
 * constants external linkage.
 */
#include "app/version.h"

#ifndef SF_VERSION
#error "SF_VERSION is set by the build (src/app/CMakeLists.txt)"
#endif

namespace app {

const char* const kVersion = SF_VERSION;
const int kVersionMajor = SF_VERSION_MAJOR;
const int kVersionMinor = SF_VERSION_MINOR;
const int kVersionPatch = SF_VERSION_PATCH;

}  // namespace app
