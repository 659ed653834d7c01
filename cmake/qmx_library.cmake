# The library of one folder under src/:
#
#   qmx_library(<folder> SOURCES <file>... [USES <target>...] [USES_PRIVATELY <target>...])
#
# makes qmx_<folder> from the sources, with src/ as the include root for it
# and for every target that uses it ("folder/header.h"), built on the
# libraries USES names (which its users get as well) and on those
# USES_PRIVATELY names (which stay inside it).
function(qmx_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES;USES_PRIVATELY")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "qmx_library(${folder}): SOURCES, USES and USES_PRIVATELY only, and some SOURCES")
  endif()
  add_library(qmx_${folder} ${arg_SOURCES})
  target_include_directories(qmx_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qmx_${folder} PUBLIC ${arg_USES} PRIVATE ${arg_USES_PRIVATELY})
endfunction()
