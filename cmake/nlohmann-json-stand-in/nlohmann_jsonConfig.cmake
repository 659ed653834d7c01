# A stand-in for the nlohmann_json package in the Windows cross builds, which
# the tests use to parse the JSON report. The library is headers only;
# scripts/windows-build.sh copies them from the build machine's
# nlohmann-json3-dev beside this file (include/nlohmann/), with the package's
# version file. Debian's own config cannot serve: its include directory is the
# build machine's /usr/include, which the cross compiler must never see.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(nlohmann_json_FOUND TRUE)
