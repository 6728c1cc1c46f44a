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
  ostrevin_discover_tests(tests_${name} ${_tests})
endfunction()

# Registers a test program's tests with CTest. Tests whose file starts a
# virtual X display (it includes one of the desktop helpers) carry the label
# "desktop": they drive real programs on a real X server, and the sanitizer
# run of CI leaves them out (`ctest -LE desktop`), since what they add there
# is time, not coverage of our own memory handling.
function(ostrevin_discover_tests target)
  set(_suites "")
  foreach(_file IN LISTS ARGN)
    if(NOT _file MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS "${_file}" _desktop REGEX "#include \"(support/X11Session|support/VirtualDisplay|LiveBoard)\\.h\"")
    if(NOT _desktop)
      continue()
    endif()
    file(STRINGS "${_file}" _heads REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
    foreach(_head IN LISTS _heads)
      string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" _suite "${_head}")
      list(APPEND _suites "${_suite}.*")
    endforeach()
  endforeach()
  set(_common DISCOVERY_TIMEOUT 60)
  set(_props TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(NOT _suites)
    gtest_discover_tests(${target} ${_common} PROPERTIES ${_props})
    return()
  endif()
  list(REMOVE_DUPLICATES _suites)
  list(JOIN _suites ":" _filter)
  gtest_discover_tests(${target} ${_common} TEST_FILTER "-${_filter}" PROPERTIES ${_props})
  gtest_discover_tests(${target} ${_common} TEST_FILTER "${_filter}" PROPERTIES ${_props} LABELS desktop)
endfunction()
