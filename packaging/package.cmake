# The Debian package: cpack -G DEB in the build directory (see the README).
# Its dependencies are computed from the executable by dpkg-shlibdeps.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qmxtrap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The qmxtrap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "readable reports of QMX trap files")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qmxtrap developers <qmxtrap-dev@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION "qmxtrap turns the binary trap files that the QMX database run-time writes
when one of its 32-bit x86 Windows processes traps into a text report: for
every dumped thread the dump time and ids, the exception, the registers, the
executable and the product modules with their relocation and time-stamp
checks, the failing instruction named by symbol with a disassembly of the
dumped code, the symbolic stack calling chain, and a hex and character dump
of the stack. Addresses are named with the product's symbol files.")

include(CPack)
