# vh_library(NAME SOURCES... [LIBS ...]) : one static library per subsystem folder.
function(vh_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vh_unit_test(NAME SOURCES... [LIBS ...] [LABELS ...]) : a GoogleTest binary run by CTest.
include(GoogleTest)
function(vh_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
  # The discovery script splits every list handed to it through PROPERTIES, so
  # a second label or variable would be lost: the properties are set by a file
  # of ours that CTest reads after the discovered tests.
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties} "if(NOT \"\${${name}_TESTS}\" STREQUAL \"\")\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\"\n    ENVIRONMENT \"VH_SOURCE_DIR=${CMAKE_SOURCE_DIR};VH_BUILD_DIR=${CMAKE_BINARY_DIR}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()

# vh_fuzz_target(NAME SOURCES... LIBS ...) : a libFuzzer target, built with -DVH_FUZZ=ON (clang).
function(vh_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VH_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
function(vh_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vh_embed_text(SOURCE SYMBOL OUTPUT): writes OUTPUT, a C++ source defining
# `extern const std::string_view vh::SYMBOL` with the text of SOURCE; the
# configuration reruns when SOURCE changes.
function(vh_embed_text source symbol output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(FIND "${text}" ")vhjs\"" delimiter_at)
  if(NOT delimiter_at EQUAL -1)
    message(FATAL_ERROR "${source} contains the raw string delimiter )vhjs\"")
  endif()
  get_filename_component(name ${source} NAME)
  file(CONFIGURE OUTPUT ${output} CONTENT "// Generated at configure time from ${name}; edit that file instead.
#include <string_view>

namespace vh {
extern const std::string_view ${symbol};
const std::string_view ${symbol} = R\"vhjs(@text@)vhjs\";
}  // namespace vh
" @ONLY)
endfunction()
