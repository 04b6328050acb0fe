# Helpers that keep the per-folder build rules in one place.

# veltra_library(NAME DIR DEPS ...): a static library of every .cpp in DIR (an interface
# library while the folder has none yet). Headers are included as "platform/os/env.h".
function(veltra_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# veltra_test_suite(FOLDER DEPS ...): one GoogleTest executable of every .cpp in tests/FOLDER,
# registered with CTest as one test per executable.
function(veltra_test_suite folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe test_${folder})
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(TARGET veltra_mp_worker)
    add_dependencies(${exe} veltra_mp_worker)
    target_compile_definitions(${exe} PRIVATE VELTRA_MP_WORKER="$<TARGET_FILE:veltra_mp_worker>")
  endif()
  add_test(NAME ${folder} COMMAND ${exe} --gtest_brief=1)
  set_tests_properties(${folder} PROPERTIES TIMEOUT 900)
endfunction()
