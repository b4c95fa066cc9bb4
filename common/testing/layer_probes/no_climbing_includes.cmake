# Fails when a source or header under one of the folders given includes a
# path with "..": an include that climbs out of its folder reaches headers
# that the include roots keep from it.
#   cmake -DFOLDERS="<folder>;..." [-DEXCLUDE=<regex of paths>] -P no_climbing_includes.cmake
set(_found 0)
foreach(_folder ${FOLDERS})
  file(GLOB_RECURSE _files ${_folder}/*.cpp ${_folder}/*.h)
  foreach(_file ${_files})
    if(EXCLUDE AND _file MATCHES "${EXCLUDE}")
      continue()
    endif()
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
    foreach(_line ${_lines})
      message("${_file}: ${_line}")
      math(EXPR _found "${_found} + 1")
    endforeach()
  endforeach()
endforeach()
if(_found GREATER 0)
  message(FATAL_ERROR "${_found} include(s) above climb out of their folder")
endif()
