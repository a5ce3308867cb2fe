include(GoogleTest)

# morvane_add_test(<name> LIBRARIES <libs...> [QT])
# Builds <name>.cpp of the calling folder as the test program <name>, links it with the libraries and
# registers it with CTest: a GoogleTest program test by test, a Qt Test program (QT) as one test that
# runs without a display.
function(morvane_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QT" "" "LIBRARIES")
  if(arg_QT)
    qt_add_executable(${name} ${name}.cpp)
  else()
    add_executable(${name} ${name}.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  if(arg_QT)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
