# Read by CTest when it loads the tests: adds one test for each suite of a GoogleTest program,
# which runs the suite's tests in one process (a test program's start, with its libraries, costs
# more than most of its tests); the tests of a parameterised suite stay one test each. The
# program's list of tests is read again only when the program or this file is newer than the
# list made from it.
#
# Set by the including file: KYM_SUITES_PROGRAM (the test program), KYM_SUITES_NAME (its name,
# the tests' prefix), KYM_SUITES_LIST (the file the tests are written to), KYM_SUITES_TIMEOUT (a
# suite's), KYM_SUITES_TEST_TIMEOUT (a test's of its own), KYM_SUITES_CMAKE (the cmake program).

if(NOT EXISTS "${KYM_SUITES_PROGRAM}")
  add_test("${KYM_SUITES_NAME}_NOT_BUILT" "${KYM_SUITES_NAME}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${KYM_SUITES_LIST}" OR "${KYM_SUITES_PROGRAM}" IS_NEWER_THAN "${KYM_SUITES_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KYM_SUITES_LIST}")
  execute_process(COMMAND "${KYM_SUITES_PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    # The failure shows in CTest's output and as a failing test.
    message(WARNING "${KYM_SUITES_PROGRAM} --gtest_list_tests failed (${status}): ${listing_errors}")
    add_test("${KYM_SUITES_NAME}_NOT_LISTED" "${KYM_SUITES_CMAKE}" -E false)
    return()
  endif()
  # Only the suites' names are read: characters that CMake lists treat specially go first.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "[" "(" listing "${listing}")
  string(REPLACE "]" ")" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(suite "")
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends in a full stop (or a comment on its
    # type parameter); its tests' lines are indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite "")
      elseif(NOT suite MATCHES "/")
        set(test "${KYM_SUITES_NAME}:${suite}")
        string(APPEND script
          "add_test(\"${test}\" \"${KYM_SUITES_PROGRAM}\" \"--gtest_filter=${suite}.*\")\n"
          "set_tests_properties(\"${test}\" PROPERTIES TIMEOUT ${KYM_SUITES_TIMEOUT})\n")
      endif()
    elseif(suite MATCHES "/" AND line MATCHES "^  ([^ ]+)")
      # The tests of a parameterised suite (the network engines, the hostile peers) take
      # seconds each: they run a process each, side by side.
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^DISABLED_")
        set(test "${KYM_SUITES_NAME}:${suite}.${name}")
        string(APPEND script
          "add_test(\"${test}\" \"${KYM_SUITES_PROGRAM}\" \"--gtest_filter=${suite}.${name}\")\n"
          "set_tests_properties(\"${test}\" PROPERTIES TIMEOUT ${KYM_SUITES_TEST_TIMEOUT}\n"
          "  SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${KYM_SUITES_LIST}" "${script}")
endif()
include("${KYM_SUITES_LIST}")
