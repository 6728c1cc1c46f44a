# The floors of Sources/, from the ground up. A file may include its own
# folder and any folder on a lower floor; never one on its own floor or above,
# so no two folders can include each other. The board program and the sync
# service stand beside the application: they take only the platform layer and
# the records. Run at configure time (a fault stops the build) and as a test:
#   cmake -DROOT=<source dir> -P cmake/CheckFloors.cmake
set(_floors
  "platform"
  "records"
  "ui keys"
  "boardclient"
  "kesp"
  "boardhost compare"
  "media"
  "plugins"
  "overlay talk"
  "capture notepanel board/model"
  "board/window recording onboarding"
  "cloud"
  "app")
set(_programs_may "platform records")

function(_ostrevin_folder_of path out)
  # board/ holds two folders; every other folder's sub-folders are its own.
  if(path MATCHES "^board/(model|window)/")
    set(${out} "board/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([A-Za-z]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(ostrevin_check_floors root)
  set(_rank 0)
  foreach(_floor IN LISTS _floors)
    string(REPLACE " " ";" _names "${_floor}")
    foreach(_name IN LISTS _names)
      set(_rank_${_name} ${_rank})
    endforeach()
    math(EXPR _rank "${_rank} + 1")
  endforeach()

  set(_faults "")
  file(GLOB_RECURSE _files RELATIVE "${root}/Sources" "${root}/Sources/*.h" "${root}/Sources/*.cpp")
  foreach(_file IN LISTS _files)
    _ostrevin_folder_of("${_file}" _from)
    if(NOT DEFINED _rank_${_from})
      list(APPEND _faults "Sources/${_file}: its folder '${_from}' is on no floor (cmake/CheckFloors.cmake)")
      continue()
    endif()
    file(STRINGS "${root}/Sources/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _path "${_line}")
      _ostrevin_folder_of("${_path}" _to)
      if(_to STREQUAL "" OR _to STREQUAL _from)
        continue()
      endif()
      if(NOT DEFINED _rank_${_to})
        continue()  # not one of ours (a library's own folder)
      endif()
      if(NOT _rank_${_to} LESS _rank_${_from})
        list(APPEND _faults "Sources/${_file} (${_from}) includes ${_path} (${_to}): not on a lower floor")
      endif()
    endforeach()
  endforeach()

  foreach(_program Server Sync)
    file(GLOB_RECURSE _files RELATIVE "${root}" "${root}/${_program}/*.h" "${root}/${_program}/*.cpp")
    foreach(_file IN LISTS _files)
      file(STRINGS "${root}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"]+\"")
      foreach(_line IN LISTS _includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _path "${_line}")
        _ostrevin_folder_of("${_path}" _to)
        if(DEFINED _rank_${_to} AND NOT " ${_programs_may} " MATCHES " ${_to} ")
          list(APPEND _faults "${_file} includes ${_path}: the programs take only ${_programs_may}")
        endif()
      endforeach()
    endforeach()
  endforeach()

  if(_faults)
    list(JOIN _faults "\n  " _text)
    message(FATAL_ERROR "Includes that run up a floor or across one:\n  ${_text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ROOT)
  ostrevin_check_floors("${ROOT}")
  message(STATUS "The include floors hold")
endif()
