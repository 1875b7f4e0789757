# The release's version as `update-firmware -V` prints it, "{plogic}-{firmware}"
# from the release's version.h (7-2.1), for the names of the release's files.
# A version that is missing ("unknown") or that holds a character other than
# letters, digits and .+~- (or does not begin and end with a letter or a
# digit) is refused rather than changed: a name made safe would no longer say
# which release a file holds. These characters serve in a file name on every
# system, and in a Debian package's version.
#
# Included, it defines kelo2_release_version(VERSION_FILE RESULT FAULT): RESULT
# the version, or FAULT why there is none. Run as a script it prints the
# version, or fails with the reason:
#   cmake -DVERSION_FILE=prebuilt/version.h -P cmake/release-version.cmake

function(kelo2_release_version version_file result fault)
  set(${result} "" PARENT_SCOPE)
  if(NOT EXISTS "${version_file}" OR IS_DIRECTORY "${version_file}")
    set(${fault} "${version_file} does not exist: a release holds version.h" PARENT_SCOPE)
    return()
  endif()
  file(READ "${version_file}" contents)
  # As the program reads it: the first definition with a value of one
  # character or more, none of them a double quote.
  set(version "")
  foreach(name KELO2_PL_VERSION KELO2_FW_VERSION)
    if(NOT contents MATCHES "#define ${name} \"([^\"]+)\"")
      set(${fault} "${version_file} defines no ${name}, so the release's version is unknown"
          PARENT_SCOPE)
      return()
    endif()
    if(version STREQUAL "")
      set(version "${CMAKE_MATCH_1}")
    else()
      string(APPEND version "-${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT version MATCHES "^[A-Za-z0-9]([A-Za-z0-9.+~-]*[A-Za-z0-9])?$")
    set(${fault} "the release's version in ${version_file}, '${version}', cannot be part of a \
file name: only letters, digits and the characters .+~- may be in it, a letter or a digit first and last"
        PARENT_SCOPE)
    return()
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kelo2_release_version("${VERSION_FILE}" kelo2_version kelo2_fault)
  if(kelo2_fault)
    message(FATAL_ERROR "${kelo2_fault}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${kelo2_version}")
endif()
