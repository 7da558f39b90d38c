# orvane_folder_library(NAME DEPS...)
#   Builds one static library from every .cpp in the current folder except the
#   tests (*_test.cpp), the executables' mains (*_main.cpp) and fuzz targets
#   (*_fuzz.cpp), then one GoogleTest executable NAME_test of all the folder's
#   *_test.cpp files, its tests registered with CTest one by one. One program
#   per folder keeps the links few (each links the whole library stack with
#   the sanitizers). New files in a folder need no CMake edit.
function(orvane_folder_library name)
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_(main|fuzz)\\.cpp$")
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(kind ${name} TYPE)
  # One precompiled header for the libraries (built by orvane_common) and one
  # for the tests: compiling nlohmann/json and GoogleTest once instead of in
  # every translation unit keeps a 2-core CI build short.
  if(NOT kind STREQUAL "INTERFACE_LIBRARY" AND NOT name STREQUAL "orvane_common")
    target_precompile_headers(${name} REUSE_FROM orvane_common)
  endif()
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
  if(ORVANE_TESTS AND test_sources)
    set(exe ${name}_test)
    add_executable(${exe} ${test_sources})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${name} orvane_testing GTest::gtest GTest::gtest_main)
    target_precompile_headers(${exe} REUSE_FROM orvane_test_pch)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "ORVANE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    orvane_one_process_test(${exe} "ORVANE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
endfunction()

# orvane_executable(NAME MAIN_SOURCE DEPS...): a thin main over the libraries.
function(orvane_executable name main)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${main})
    add_executable(${name} ${main})
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# orvane_one_process_test(EXE ENV...): one more CTest test that runs the whole
# GoogleTest program EXE once, every test in one process, with the environment
# ENV (NAME=value items). CTest otherwise starts one process per test, which
# hides a test that passes only when it runs first (process-wide state such
# as settings read once); this run shows it.
function(orvane_one_process_test exe)
  add_test(NAME ${exe}.one_process COMMAND ${exe} --gtest_brief=1)
  set_tests_properties(${exe}.one_process PROPERTIES LABELS one-process TIMEOUT 300
                       ENVIRONMENT "${ARGN}")
endfunction()
