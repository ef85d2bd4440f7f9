# Every library is a folder of sources picked up by glob, so that adding a unit needs no
# edit of a shared CMake file.
function(kym_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# kym_library(name DIRS d1 d2 ... LIBS l1 l2 ...)
function(kym_library name)
  cmake_parse_arguments(K "" "" "DIRS;LIBS" ${ARGN})
  kym_glob_sources(srcs ${K_DIRS})
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${K_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_LIBS})
endfunction()

# kym_test_suite(name DIRS d LIBS ...): one GoogleTest executable registered with CTest.
function(kym_test_suite name)
  cmake_parse_arguments(K "" "" "DIRS;LIBS" ${ARGN})
  kym_glob_sources(srcs ${K_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/common/test_main.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    KYM_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    KYM_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
