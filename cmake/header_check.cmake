# Every header compiles alone: one generated source per header that includes
# only that header, built into an object library as part of the test build.
# A header that leans on an include its includer happens to make fails here.
# No precompiled header is used (it would supply the missing includes).
set(header_folders common web storage playmetrics_mcp agent finance app bench tests/support
                   tests/fakes)
if(TARGET orvane_launcher)
  list(APPEND header_folders launcher tests/launcher)
endif()
set(header_globs "")
foreach(folder IN LISTS header_folders)
  list(APPEND header_globs ${CMAKE_SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${header_globs})
set(header_sources "")
foreach(header IN LISTS headers)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
  set(source ${CMAKE_BINARY_DIR}/header_check/${relative}.cpp)
  # Written only when the text changes, so a new configure rebuilds nothing.
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${relative}\"\n" @ONLY)
  list(APPEND header_sources ${source})
endforeach()
add_library(orvane_header_check OBJECT ${header_sources})
target_link_libraries(orvane_header_check PRIVATE orvane_app orvane_testing GTest::gtest)
if(TARGET orvane_launcher)
  target_link_libraries(orvane_header_check PRIVATE orvane_launcher)
endif()
