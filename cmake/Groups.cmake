# A test file that includes one of these starts a virtual X display.
set(OSTREVIN_DESKTOP_INCLUDES "#include \"(support/X11Session|support/VirtualDisplay|LiveBoard)\\.h\"")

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
  # A file named *Network.cpp talks over Qt Network, which the program opens
  # late, in its network module (Sources/CMakeLists.txt).
  set(_network ${_sources})
  list(FILTER _network INCLUDE REGEX "Network\\.cpp$")
  list(FILTER _sources EXCLUDE REGEX "Network\\.cpp$")
  target_sources(${target} PRIVATE ${_sources})
  if(_network)
    target_sources(ostrevin_network_objects PRIVATE ${_network})
  endif()
endfunction()

# One GoogleTest executable per test folder; each test is its own CTest entry.
function(ostrevin_test_group name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(OSTREVIN_SANITIZE)
    ostrevin_leave_out_desktop_tests(_tests)
  endif()
  if(NOT _tests)
    return()
  endif()
  add_executable(tests_${name} ${_tests})
  target_link_libraries(tests_${name} PRIVATE ostrevin_testsupport ${T_LIBS})
  ostrevin_discover_tests(tests_${name} ${_tests})
endfunction()

# The sanitizer run leaves the desktop tests out (see below), so its build
# leaves out the files that hold them rather than compile them for nothing.
function(ostrevin_leave_out_desktop_tests list_var)
  set(_kept "")
  foreach(_file IN LISTS ${list_var})
    if(_file MATCHES "\\.cpp$")
      file(STRINGS "${_file}" _desktop REGEX "${OSTREVIN_DESKTOP_INCLUDES}")
      if(_desktop)
        continue()
      endif()
    endif()
    list(APPEND _kept "${_file}")
  endforeach()
  set(${list_var} "${_kept}" PARENT_SCOPE)
endfunction()

# Registers a test program's tests with CTest. Tests whose file starts a
# virtual X display (it includes one of the desktop helpers) carry the label
# "desktop": they drive real programs on a real X server, and the sanitizer
# run of CI leaves them out (`ctest -LE desktop`), since what they add there
# is time, not coverage of our own memory handling.
#
# Starting a test program costs more than most of its tests take, so the
# tests that need no desktop run in a few processes per program (GoogleTest's
# own sharding) unless -DOSTREVIN_TESTS_IN_SHARDS=OFF asks for one CTest entry
# per test. Desktop tests keep a process each: they are long, they start
# their own X servers, and a repeated run should repeat only the one that
# failed. Under the sanitizers they are sharded too, since that run leaves
# them out and listing them would start every sanitized program once more.
function(ostrevin_discover_tests target)
  set(_suites "")
  set(_count 0)
  foreach(_file IN LISTS ARGN)
    if(NOT _file MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS "${_file}" _heads REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
    list(LENGTH _heads _n)
    math(EXPR _count "${_count} + ${_n}")
    file(STRINGS "${_file}" _desktop REGEX "${OSTREVIN_DESKTOP_INCLUDES}")
    if(NOT _desktop)
      continue()
    endif()
    foreach(_head IN LISTS _heads)
      string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" _suite "${_head}")
      list(APPEND _suites "${_suite}.*")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _suites)
  list(JOIN _suites ":" _filter)
  set(_common DISCOVERY_TIMEOUT 60)
  set(_props TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(NOT OSTREVIN_TESTS_IN_SHARDS)
    if(NOT _suites)
      gtest_discover_tests(${target} ${_common} PROPERTIES ${_props})
      return()
    endif()
    gtest_discover_tests(${target} ${_common} TEST_FILTER "-${_filter}" PROPERTIES ${_props})
    gtest_discover_tests(${target} ${_common} TEST_FILTER "${_filter}" PROPERTIES ${_props} LABELS desktop)
    return()
  endif()
  # About thirty tests a process keeps the start's share small and still
  # spreads a large program over the cores.
  math(EXPR _shards "(${_count} + 29) / 30")
  if(_shards LESS 1)
    set(_shards 1)
  elseif(_shards GREATER 8)
    set(_shards 8)
  endif()
  set(_args "")
  if(_suites)
    set(_args "--gtest_filter=-${_filter}")
  endif()
  ostrevin_add_test_shards(${target} plain ${_shards} "${_args}")
  if(NOT _suites)
    return()
  endif()
  # A folder that sets OSTREVIN_DESKTOP_LOCK runs its desktop tests one at a time.
  set(_lock "")
  if(OSTREVIN_DESKTOP_LOCK)
    set(_lock RESOURCE_LOCK ${OSTREVIN_DESKTOP_LOCK})
  endif()
  if(OSTREVIN_SANITIZE)
    ostrevin_add_test_shards(${target} desktop 4 "--gtest_filter=${_filter}")
  else()
    gtest_discover_tests(${target} ${_common} TEST_FILTER "${_filter}" PROPERTIES ${_props} LABELS desktop ${_lock})
  endif()
endfunction()

# The tests of `target` that `args` select, in `shards` processes, each
# taking every shards-th test; `kind` names them and "desktop" labels them.
function(ostrevin_add_test_shards target kind shards args)
  math(EXPR _last "${shards} - 1")
  foreach(_i RANGE ${_last})
    set(_name "${target}.${kind}.${_i}")
    add_test(NAME ${_name} COMMAND ${target} ${args})
    set_tests_properties(${_name} PROPERTIES TIMEOUT 1500
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_i}")
    if(kind STREQUAL "desktop")
      set_tests_properties(${_name} PROPERTIES LABELS desktop)
    endif()
  endforeach()
endfunction()
