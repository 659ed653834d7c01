# A stand-in for the Zycore package in the Windows cross builds. Zydis's static
# library uses none of Zycore's code, only its headers and its CMake helpers;
# scripts/windows-build.sh copies both from the build machine's libzycore-dev
# beside this file (include/Zycore/, zyan-functions.cmake). Debian's own
# Zycore config cannot serve: it describes the build machine's 64-bit shared
# library, and its include directory is the build machine's /usr/include.
include("${CMAKE_CURRENT_LIST_DIR}/zyan-functions.cmake")

# Zydis links to the name "Zycore", and its installed package names it again.
if(NOT TARGET Zycore)
  add_library(Zycore INTERFACE IMPORTED)
  set_target_properties(Zycore PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include"
    INTERFACE_COMPILE_DEFINITIONS ZYCORE_STATIC_BUILD)
endif()
if(NOT TARGET Zycore::Zycore)
  add_library(Zycore::Zycore INTERFACE IMPORTED)
  set_target_properties(Zycore::Zycore PROPERTIES INTERFACE_LINK_LIBRARIES Zycore)
endif()
set(Zycore_FOUND TRUE)
