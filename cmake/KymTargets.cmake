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

# Precompiled headers: the standard and Qt headers (and GoogleTest in the test programs) are
# parsed once per target instead of once per unit; the big cost of a cold build on few cores.
option(KYM_PCH "Precompile the common headers of the libraries and test programs" ON)
# The test programs are compiled a few units at a time (unity build): one parse of GoogleTest,
# Qt and the project's headers serves a batch of test files. Test files therefore keep their
# file-local helpers' names distinct within a test folder.
option(KYM_UNITY_TESTS "Build the test programs as unity builds" ON)
set(KYM_UNITY_TEST_BATCH 6 CACHE STRING "Test files per unity unit")
# The libraries likewise: each unit of a library loads the precompiled header (well over a
# hundred megabytes with Qt's widgets) and instantiates the same templates again, which cost
# more than most units' own code (half the processor time of a cold build of the libraries
# platform to model). Sources whose file-local names collide with another's are
# listed in KYM_UNITY_EXCLUDE (compiled on their own).
option(KYM_UNITY_LIBS "Build the libraries as unity builds" ON)
set(KYM_UNITY_LIB_BATCH 8 CACHE STRING "Library sources per unity unit")
include(${CMAKE_CURRENT_LIST_DIR}/KymUnityExclude.cmake)

# The test build compiles the test programs' own code (and the fuzz replays') without
# optimisation: that code is assertions, fixtures and set-up, and -O1 about doubled its compile
# time. The libraries and programs they exercise keep the build's flags.
set(KYM_TEST_CODE_OPTIONS $<$<CONFIG:Check>:-O0>)

# The libraries that see Qt's widgets share one precompiled header, and the test programs
# another: made once each, from a small target of their own with the same flags, instead of
# once per target (some 20 s of processor time and 200 MB apiece). A unit whose flags differ
# where the header depends on them (GCC checks) falls back to reading the header itself.
function(kym_use_pch target header)
  if(NOT KYM_PCH)
    return()
  endif()
  if(header STREQUAL "kym_pch.h" AND TARGET kym_pch_gui AND NOT target IN_LIST KYM_PCH_OWN)
    target_precompile_headers(${target} REUSE_FROM kym_pch_gui)
  elseif(header STREQUAL "kym_test_pch.h" AND TARGET kym_pch_tests)
    target_precompile_headers(${target} REUSE_FROM kym_pch_tests)
  else()
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  endif()
endfunction()

# The libraries without Qt's widgets keep a header of their own (theirs leaves Qt out), as does the
# display, whose sound library's flags define _REENTRANT.
set(KYM_PCH_OWN platform_core platform_db foundation_core display)
if(KYM_PCH)
  add_library(kym_pch_gui OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/pch_user.cpp)
  target_include_directories(kym_pch_gui PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(kym_pch_gui PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
  target_precompile_headers(kym_pch_gui PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/kym_pch.h)
endif()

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
  kym_use_pch(${name} kym_pch.h)
  if(KYM_UNITY_LIBS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KYM_UNITY_LIB_BATCH})
    foreach(src IN LISTS srcs)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      if(rel IN_LIST KYM_UNITY_EXCLUDE)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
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
  # Every test program sees Qt's test, widget and network libraries alike: the test header reads
  # their definitions, so that one precompiled header serves them all.
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest Qt6::Widgets Qt6::Network Qt6::Test)
  target_compile_options(${name} PRIVATE ${KYM_TEST_CODE_OPTIONS})
  kym_use_pch(${name} kym_test_pch.h)
  if(KYM_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KYM_UNITY_TEST_BATCH})
    # A test file's fixtures in an anonymous namespace are no fault once the file is included
    # into a unit; GCC would warn about each of them.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_compile_definitions(${name} PRIVATE
    KYM_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    KYM_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # One CTest test for each suite (cmake/KymTestSuites.cmake), listed when CTest starts.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KYM_SUITES_PROGRAM \"$<TARGET_FILE:${name}>\")
set(KYM_SUITES_NAME \"${name}\")
set(KYM_SUITES_LIST \"${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake\")
set(KYM_SUITES_TIMEOUT 1200)
set(KYM_SUITES_TEST_TIMEOUT 300)
set(KYM_SUITES_CMAKE \"${CMAKE_COMMAND}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/KymTestSuites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# kym_unity_groups(target dir "a_test.cpp b_test.cpp" "c_test.cpp ..." ...): a test program whose
# files cannot all share units is compiled in the listed groups, each group one unit; its other
# files (new ones among them) are compiled on their own.
function(kym_unity_groups target dir)
  if(NOT KYM_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(n 0)
  foreach(group IN LISTS ARGN)
    separate_arguments(files UNIX_COMMAND "${group}")
    list(TRANSFORM files PREPEND ${dir}/)
    set_source_files_properties(${files} PROPERTIES UNITY_GROUP ${target}_${n})
    math(EXPR n "${n} + 1")
  endforeach()
endfunction()

# Installs targets of the program (RUNTIME or LIBRARY into the destination) and names them as
# parts of the whole program, kym_program: whatever depends on it (run.sh, the tests that run
# cmake --install) has every installed file built first. The program's targets are installed
# through this function only; a file made by a custom target and installed with install(FILES)
# names that target in KYM_PROGRAM_PARTS itself.
function(kym_install_program_targets kind destination)
  install(TARGETS ${ARGN} ${kind} DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY KYM_PROGRAM_PARTS ${ARGN})
endfunction()
