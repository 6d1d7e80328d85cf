# Installing the SDK: the runtime and JSON libraries, their public headers and a package
# config, so that an extension built outside this tree uses
#   find_package(kivext CONFIG REQUIRED)
#   target_link_libraries(my-extension PRIVATE kivext::kivext)
# The frame records (extproto) are installed only as a library: the runtime is static and
# needs them at link time, but no public header names them.
include(CMakePackageConfigHelpers)

set(KIVEXT_PUBLIC_HEADERS
    extension.hpp
    format.hpp
    kivext.hpp
    raw_json.hpp
    replies.hpp
    result.hpp
    testing.hpp
    types.hpp
    wire_names.hpp)
list(TRANSFORM KIVEXT_PUBLIC_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/pkg/kivext/)
file(GLOB KIVEXT_JSON_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pkg/kivext/json/*.hpp)

set(KIVEXT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kivext)

install(TARGETS kivext kivext_json extproto EXPORT kivextTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${KIVEXT_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivext)
install(FILES ${KIVEXT_JSON_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivext/json)
install(EXPORT kivextTargets NAMESPACE kivext:: DESTINATION ${KIVEXT_CMAKE_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kivextConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/kivextConfig.cmake
                              INSTALL_DESTINATION ${KIVEXT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kivextConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kivextConfig.cmake ${CMAKE_BINARY_DIR}/kivextConfigVersion.cmake
        DESTINATION ${KIVEXT_CMAKE_DIR})
