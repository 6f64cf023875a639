cmake_minimum_required(VERSION 3.22)
# Fails when a file under src/ includes a header of a folder its layer may not
# use, so the layer map in src/README.md stays true. Run as
#   cmake -DSRC=<repo>/src -P CheckLayers.cmake
# Each entry: folder|the folders (besides itself) it may include, comma-separated.
set(_allowed
  "SharedTransfer|"
  "MacCompanion/platform|"
  "MacCompanion/catalogue|MacCompanion/platform"
  "MacCompanion/assets|MacCompanion/catalogue,MacCompanion/platform"
  "MacCompanion/scanner|MacCompanion/assets,MacCompanion/catalogue,MacCompanion/platform"
  "MacCompanion/installer|MacCompanion/scanner,MacCompanion/assets,MacCompanion/catalogue,MacCompanion/platform"
  "MacCompanion/discovery|MacCompanion/platform"
  # What the direct send and the package export share sits below both, so
  # neither of the two (nor discovery) includes another.
  "MacCompanion/outbound|SharedTransfer,MacCompanion/platform"
  "MacCompanion/transfer|SharedTransfer,MacCompanion/outbound,MacCompanion/catalogue,MacCompanion/platform"
  "MacCompanion/package|SharedTransfer,MacCompanion/outbound,MacCompanion/catalogue,MacCompanion/platform"
  "MacCompanion/app|SharedTransfer,MacCompanion/platform,MacCompanion/catalogue,MacCompanion/assets,MacCompanion/scanner,MacCompanion/installer,MacCompanion/discovery,MacCompanion/outbound,MacCompanion/transfer,MacCompanion/package"
  "receiver|SharedTransfer"
  # The command line's sample-library subcommand uses the fixture builders.
  "cli|SharedTransfer,MacCompanion/platform,MacCompanion/catalogue,MacCompanion/assets,MacCompanion/scanner,MacCompanion/installer,MacCompanion/discovery,MacCompanion/outbound,MacCompanion/transfer,MacCompanion/package,receiver,support"
  "ui|SharedTransfer,MacCompanion/platform,MacCompanion/catalogue,MacCompanion/assets,MacCompanion/scanner,MacCompanion/installer,MacCompanion/discovery,MacCompanion/outbound,MacCompanion/transfer,MacCompanion/package,MacCompanion/app,receiver,support"
)

if(NOT SRC)
  message(FATAL_ERROR "Pass -DSRC=<path to src>.")
endif()

set(_known)
foreach(_entry IN LISTS _allowed)
  string(REGEX REPLACE "[|,]" ";" _parts "${_entry}")
  list(GET _parts 0 _folder)
  list(APPEND _known "${_folder}")
endforeach()

set(_failures 0)
file(GLOB_RECURSE _files RELATIVE ${SRC} ${SRC}/*.hpp ${SRC}/*.cpp ${SRC}/*.h ${SRC}/*.mm)
foreach(_file IN LISTS _files)
  # The file's folder: the longest known folder that prefixes its path.
  set(_owner "")
  foreach(_folder IN LISTS _known)
    string(FIND "${_file}" "${_folder}/" _at)
    if(_at EQUAL 0)
      set(_owner "${_folder}")
    endif()
  endforeach()
  if(_owner STREQUAL "")
    message(SEND_ERROR "${_file}: its folder has no entry in the layer table.")
    math(EXPR _failures "${_failures} + 1")
    continue()
  endif()
  set(_may "${_owner}")
  foreach(_entry IN LISTS _allowed)
    string(REGEX REPLACE "[|,]" ";" _parts "${_entry}")
    list(GET _parts 0 _folder)
    if(_folder STREQUAL _owner)
      list(REMOVE_AT _parts 0)
      list(APPEND _may ${_parts})
    endif()
  endforeach()

  file(STRINGS ${SRC}/${_file} _includes REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*\"")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _path "${_line}")
    if(NOT _path MATCHES "/")
      continue() # same-folder include
    endif()
    set(_target "")
    foreach(_folder IN LISTS _known ITEMS support)
      string(FIND "${_path}" "${_folder}/" _at)
      if(_at EQUAL 0)
        set(_target "${_folder}")
      endif()
    endforeach()
    if(_target STREQUAL "")
      continue() # not one of ours (a generated or third-party header)
    endif()
    list(FIND _may "${_target}" _ok)
    if(_ok EQUAL -1)
      message(SEND_ERROR "${_file} includes ${_path}: ${_owner} may not use ${_target}.")
      math(EXPR _failures "${_failures} + 1")
    endif()
  endforeach()
endforeach()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} include(s) run against the layer order.")
endif()
list(LENGTH _files _count)
message(STATUS "Layer order holds over ${_count} files.")
