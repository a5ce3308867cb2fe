include(GoogleTest)

# morvane_add_test(<name> LIBRARIES <libs...> [SOURCES <more sources...>] [QT] [STACK_KB <KiB>])
# Builds <name>.cpp of the calling folder (and any further sources) as the test program <name>, links
# it with the libraries and registers it with CTest: a GoogleTest program test by test, a Qt Test
# program (QT) as one test that runs without a display. STACK_KB runs the test with a main-thread stack
# of that many KiB (ulimit -s; where there is no shell for it, the default stack).
function(morvane_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QT" "STACK_KB" "LIBRARIES;SOURCES")
  if(arg_QT)
    qt_add_executable(${name} ${name}.cpp ${arg_SOURCES})
  else()
    add_executable(${name} ${name}.cpp ${arg_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  if(NOT arg_QT AND NOT arg_STACK_KB)
    if(CMAKE_CROSSCOMPILING)
      # Listing the cases means starting the program in the emulator: done when ctest runs, not at
      # every build, with time for a slow first start.
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
    return()
  endif()
  if(arg_STACK_KB AND NOT WIN32)
    # The shell sets the limit, then becomes the test, so the test's main thread starts with it.
    add_test(NAME ${name} COMMAND sh -c "ulimit -s ${arg_STACK_KB} && exec \"$0\"" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(arg_QT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  endif()
endfunction()
