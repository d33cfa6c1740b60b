// The build timestamp: when this program was built, as local time
// "%Y-%m-%d %H:%M:%S", or "Unknow" when the build could not tell. The build
// writes the definition (write_version.cmake); the CMake cache variable
// KELVANE_BUILD_TIME sets another value.
#pragma once

namespace kelvane::version {

extern const char* const last_modified;

}  // namespace kelvane::version
