# SPDX-License-Identifier: GPL-2.0-or-later
# Registers a GoogleTest program's tests with ctest in batches: one ctest test runs up to BATCH
# tests of one suite in one process. For a program whose start costs much (the sanitizer build's
# test program, about 0.1 s), that is most of a short test's time.
#   cmake -DPROGRAM=<test program> -DOUT=<ctest include file> -DBATCH=<n> -DLONG_SUITES=<regex>
#         -P gtest_batches.cmake
# Run after each link (POST_BUILD); ctest includes OUT. A batch is named <suite>.[<first>-<last>]
# (the tests' places in their suite, from 1); the suites LONG_SUITES matches get the label long.
foreach(variable PROGRAM OUT BATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "gtest_batches.cmake: ${variable} is not given")
  endif()
endforeach()
if(NOT BATCH MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "gtest_batches.cmake: BATCH must be a number from 1 up, not '${BATCH}'")
endif()

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gtest_batches.cmake: ${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

set(script "# Made by gtest_batches.cmake from ${PROGRAM} --gtest_list_tests: do not edit.\n")
set(suite "")
set(names "")
set(first 0)
set(place 0)
set(batches 0)

# Writes the batch gathered so far as one add_test.
macro(flush_batch)
  list(LENGTH names count)
  if(count GREATER 0)
    list(JOIN names ":" filter)
    math(EXPR last "${place}")
    set(test_name "${suite}[${first}-${last}]")
    string(APPEND script "add_test([==[${test_name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
    if(DEFINED LONG_SUITES AND NOT LONG_SUITES STREQUAL "" AND suite MATCHES "${LONG_SUITES}")
      string(APPEND script "set_tests_properties([==[${test_name}]==] PROPERTIES LABELS long)\n")
    endif()
    math(EXPR batches "${batches} + 1")
    set(names "")
  endif()
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Drop the "  # GetParam() = ..." and "  # TypeParam = ..." notes.
  string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
  if(line STREQUAL "" OR line MATCHES "^Running main")
    continue()
  endif()
  if(line MATCHES "^[ ]+(.+)$")
    set(test "${CMAKE_MATCH_1}")
    math(EXPR place "${place} + 1")
    list(LENGTH names count)
    if(count EQUAL 0)
      set(first ${place})
    endif()
    list(APPEND names "${suite}${test}")
    list(LENGTH names count)
    if(count EQUAL BATCH)
      flush_batch()
    endif()
  else()
    flush_batch()
    set(suite "${line}")
    set(place 0)
  endif()
endforeach()
flush_batch()
if(batches EQUAL 0)
  message(FATAL_ERROR "gtest_batches.cmake: ${PROGRAM} lists no tests")
endif()
file(WRITE "${OUT}" "${script}")
