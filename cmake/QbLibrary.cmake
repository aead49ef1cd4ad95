# qb_library(NAME [PUBLIC DEPS...] [PRIVATE DEPS...]): a static library of
# every .cpp in the current folder, so that adding a unit needs no edit here.
# A dependency is PUBLIC only when the folder's headers include it.
function(qb_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC qb_flags ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE qb_flags ${arg_PUBLIC})
  endif()
endfunction()

# qb_quiet_moc(TARGET): the code moc generates for TARGET is Qt's, not ours;
# it is built without warnings, so a newer moc never breaks a -Werror build.
function(qb_quiet_moc target)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                              TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -w)
endfunction()

# qb_test(NAME DEPS...): one GoogleTest executable of every .cpp in the
# current folder, each test case registered with ctest.
function(qb_test name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE qb_flags ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name}
    ENVIRONMENT "QB_SOURCE_DIR=${CMAKE_SOURCE_DIR};QB_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
