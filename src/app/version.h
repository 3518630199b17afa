// The version of this build: the project's version from the top
// CMakeLists.txt (project(... VERSION x.y.z), or SF_VERSION_OVERRIDE). It is
// compiled into version.cpp alone, so that another version rebuilds one file.
#pragma once

namespace app {

extern const char* const kVersion;  // "x.y.z"
extern const int kVersionMajor;
extern const int kVersionMinor;
extern const int kVersionPatch;

}  // namespace app
