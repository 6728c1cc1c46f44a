# Each source group adds its files to the one application library with a
# glob, so a new file needs no edit of a shared CMake file.
function(ostrevin_group_sources target)
  file(GLOB _sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  if(ARGN)
    foreach(_skip IN LISTS ARGN)
      list(FILTER _sources EXCLUDE REGEX "/${_skip}$")
    endforeach()
  endif()
  target_sources(${target} PRIVATE ${_sources})
endfunction()

# One GoogleTest executable per test folder; each test is its own CTest entry.
function(ostrevin_test_group name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT _tests)
    return()
  endif()
  add_executable(tests_${name} ${_tests})
  target_link_libraries(tests_${name} PRIVATE ostrevin_testsupport ${T_LIBS})
  gtest_discover_tests(tests_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
