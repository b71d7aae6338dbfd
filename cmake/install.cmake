# What `cmake --install` (and the packages) put in place:
#   include/orvik/              the public headers, the version header, and
#                               the module's ABI headers they include
#                               (tables/, platform/)
#   lib/liborvik.a, liborvik.so.MAJOR.MINOR.PATCH (SONAME liborvik.so.MAJOR)
#   lib/pkgconfig/orvik.pc
#   lib/cmake/orvik/            find_package(orvik): orvik::orvik (shared),
#                               orvik::orvik_static
#   bin/orvik-capture, share/man/man1/orvik-capture.1

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/lib/include/orvik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/include/orvik/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik COMPONENT dev)
# The public headers include the module's ABI headers by their folder next
# to them: the whole tables/ folder (its headers include each other), and
# the platform header they all start from.
file(GLOB orvik_abi_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/src/tables/*.h)
install(FILES ${orvik_abi_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik/tables COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/driver/src/platform/platform.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik/platform COMPONENT dev)

set(orvik_install_targets orvik_lib)
if(TARGET orvik_shared)
  list(APPEND orvik_install_targets orvik_shared)
endif()
install(TARGETS ${orvik_install_targets} EXPORT orvikTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS orvik-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
configure_file(${CMAKE_SOURCE_DIR}/tools/orvik-capture.1.in ${CMAKE_BINARY_DIR}/orvik-capture.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvik-capture.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

set(orvik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/orvik)
install(EXPORT orvikTargets NAMESPACE orvik:: DESTINATION ${orvik_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/orvikConfig.cmake.in
  ${CMAKE_BINARY_DIR}/orvikConfig.cmake INSTALL_DESTINATION ${orvik_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvikConfig.cmake ${CMAKE_BINARY_DIR}/orvikConfigVersion.cmake
  DESTINATION ${orvik_cmake_dir} COMPONENT dev)

# pkg-config: paths relative to the file, so a DESTDIR or relocated tree works.
file(RELATIVE_PATH orvik_pc_to_prefix
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/orvik.pc.in ${CMAKE_BINARY_DIR}/orvik.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
