# What `cmake --install` puts into a prefix: the two shared libraries with their sonames, the public
# headers, a CMake package (find_package(dexmo) gives dexmo::dexmo, which brings dexmo::platform along)
# and dexmo.pc. Nothing of the library's inside is installed: dexmo_core is linked into libdexmo.so, and
# X11, GLib and the other libraries it uses are private to it, so a client needs none of their headers.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEXMO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/dexmo")

install(TARGETS dexmo dexmo_platform
    EXPORT dexmoTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# Both trees land in one include/dexmo/, so a client writes <dexmo/dexmo.h> and <dexmo/platform/clock.h>.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/dexmo" "${PROJECT_SOURCE_DIR}/platform/include/dexmo"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    FILES_MATCHING PATTERN "*.h")

install(EXPORT dexmoTargets
    NAMESPACE dexmo::
    DESTINATION "${DEXMO_INSTALL_CMAKEDIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/dexmoConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/dexmoConfig.cmake"
    INSTALL_DESTINATION "${DEXMO_INSTALL_CMAKEDIR}")
# The binary interface changes only with the major version, which is also the soname's.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/dexmoConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/dexmoConfig.cmake" "${PROJECT_BINARY_DIR}/dexmoConfigVersion.cmake"
    DESTINATION "${DEXMO_INSTALL_CMAKEDIR}")

# dexmo.pc finds the prefix from its own place, so the tree still works when installed with
# `cmake --install --prefix` somewhere else than the configured prefix, or moved afterwards.
set(DEXMO_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(DEXMO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH pkgconfig_to_prefix "/${DEXMO_PKGCONFIG_DIR}" "/")
    string(REGEX REPLACE "/$" "" pkgconfig_to_prefix "${pkgconfig_to_prefix}")
    set(DEXMO_PC_PREFIX "\${pcfiledir}/${pkgconfig_to_prefix}")
endif()
foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(DEXMO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(DEXMO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/dexmo.pc.in" "${PROJECT_BINARY_DIR}/dexmo.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/dexmo.pc" DESTINATION "${DEXMO_PKGCONFIG_DIR}")
