# Installing the SDK: the runtime and JSON libraries, their public headers, a package config
# and a pkg-config file, so that an extension built outside this tree uses
#   find_package(kivext CONFIG REQUIRED)
#   target_link_libraries(my-extension PRIVATE kivext::kivext)
# or `pkg-config --cflags --libs kivext`; kivext-host, to try the extension as a host would;
# and kivext-mcp, to serve it to MCP clients.
# The frame records (extproto), the MCP mapping (kivext_mcp_core) and its HTTP transport
# (kivext_mcp_http) are installed only as libraries: the runtime is static and
# needs them at link time, but no public header names them.
include(CMakePackageConfigHelpers)

# The public headers are exactly what pkg/kivext/ and pkg/kivext/json/ hold: everything
# private lives under pkg/kivext/src/.
file(GLOB KIVEXT_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/pkg/kivext/*.hpp)
file(GLOB KIVEXT_JSON_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/pkg/kivext/json/*.hpp)

set(KIVEXT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kivext)
set(KIVEXT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS kivext kivext_mcp_http kivext_mcp_core kivext_json extproto EXPORT kivextTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${KIVEXT_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivext)
install(FILES ${KIVEXT_JSON_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivext/json)
install(EXPORT kivextTargets NAMESPACE kivext:: DESTINATION ${KIVEXT_CMAKE_DIR})
if(TARGET kivext-host)
  install(TARGETS kivext-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET kivext-mcp)
  install(TARGETS kivext-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kivextConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kivextConfig.cmake
                              INSTALL_DESTINATION ${KIVEXT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivextConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivextConfig.cmake
              ${PROJECT_BINARY_DIR}/kivextConfigVersion.cmake
        DESTINATION ${KIVEXT_CMAKE_DIR})

# The prefix is found from the .pc file's own place, since `cmake --install --prefix` chooses
# it after configuring.
if(IS_ABSOLUTE "${KIVEXT_PKGCONFIG_DIR}")
  set(KIVEXT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up "/prefix/${KIVEXT_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(KIVEXT_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kivext.pc.in ${PROJECT_BINARY_DIR}/kivext.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivext.pc DESTINATION ${KIVEXT_PKGCONFIG_DIR})
