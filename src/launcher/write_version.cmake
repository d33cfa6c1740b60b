# Writes the build timestamp module: cmake -DOUT=file.cpp [-DSTAMP=...] -P write_version.cmake
# Without STAMP the timestamp is the local time now.
if(NOT STAMP)
  string(TIMESTAMP STAMP "%Y-%m-%d %H:%M:%S")
endif()
if(NOT STAMP)
  set(STAMP "Unknow")
endif()
if(NOT STAMP STREQUAL "Unknow" AND NOT STAMP MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$")
  message(FATAL_ERROR "KELVANE_BUILD_TIME must be \"YYYY-MM-DD HH:MM:SS\" or Unknow, not \"${STAMP}\"")
endif()
file(WRITE "${OUT}.tmp"
  "// Written by the build (write_version.cmake).\n"
  "#include \"version.h\"\n\n"
  "namespace kelvane::version {\n\n"
  "const char* const last_modified = \"${STAMP}\";\n\n"
  "}  // namespace kelvane::version\n")
file(RENAME "${OUT}.tmp" "${OUT}")
