# Writes the CTest entries of the test executable, run after each link:
#   cmake -D executable=... -D output=... -D working_directory=... -D run_apart="A;B"
#         -D properties="TIMEOUT;300;..." -P RegisterTests.cmake
#
# Each row of a value-parameterised suite, each case of a suite named in `run_apart` and the case
# of a suite of one case is an entry of its own, so that a busy machine runs the slow ones side by side.
# Every other suite is one entry: its cases are quick, and a start of the executable costs about a
# second under the sanitizers, more than most of them.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${executable}" --gtest_list_tests
                WORKING_DIRECTORY "${working_directory}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${executable} failed (${result}):\n${listing}")
endif()

# The listing: "Suite." lines, each followed by its indented "Case" lines; values of
# parameterised rows follow a '#'.
set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(line MATCHES "^  (.+)$")
    list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Entries run from the working directory with the shared properties; an entry of one case is
# skipped when its case is, an entry of a suite passes when no case fails.
set(shared "WORKING_DIRECTORY [==[${working_directory}]==]")
foreach(property IN LISTS properties)
  string(APPEND shared " [==[${property}]==]")
endforeach()
set(skipped [==[SKIP_REGULAR_EXPRESSION [=[\[  SKIPPED \]]=]]==])
set(script "")
function(add_entry name filter properties)
  string(APPEND script
    "add_test([==[${name}]==] [==[${executable}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} count)
  set(rows ${cases_${suite}})
  list(FILTER rows INCLUDE REGEX "/")  # "Case/Row": a row of a value-parameterised table
  list(LENGTH rows row_count)
  if(row_count GREATER 0 OR count EQUAL 1 OR suite IN_LIST run_apart)
    foreach(case IN LISTS cases_${suite})
      add_entry("${suite}.${case}" "${suite}.${case}" "${skipped} ${shared}")
    endforeach()
  else()
    add_entry("${suite}" "${suite}.*" "${shared}")
  endif()
endforeach()

file(WRITE "${output}" "${script}")
