# Compiler flags shared by every target of the project.
add_library(kivext_flags INTERFACE)
target_compile_options(kivext_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(KIVEXT_WERROR)
  target_compile_options(kivext_flags INTERFACE -Werror)
endif()
# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own string copies (char_traits.h), for
# plain std::string concatenation; the report is about the library, not this code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kivext_flags INTERFACE -Wno-restrict)
endif()

if(KIVEXT_SANITIZE STREQUAL "address")
  # Any report fails the run: no sanitizer is allowed to recover and go on.
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(KIVEXT_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KIVEXT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KIVEXT_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(DEFINED _san)
  # Applied globally so GoogleTest's own main and every helper object agree.
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# kivext_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT seconds])
# A GoogleTest program registered with CTest, one CTest test per GoogleTest case.
function(kivext_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(_props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kivext_flags GTest::gtest GTest::gtest_main
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KIVEXT_TESTDATA_DIR="${KIVEXT_TESTDATA_DIR}"
    KIVEXT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # NO_PRETTY_VALUES: name parameterised cases by their own names, not by a dump of the value.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${_props})
endfunction()

# kivext_add_unit_tests(PREFIX LIBS lib...)
# Every name_test.cpp beside the calling folder's code becomes the test program PREFIX_name.
# Does nothing when the tests are not built.
function(kivext_add_unit_tests prefix)
  if(NOT _kivext_tests)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    kivext_add_test(${prefix}_${_n} SOURCES ${_t} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
