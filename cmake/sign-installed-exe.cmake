# Run by cmake --install (and so by cpack) after the executables are in place, when
# LAUNCHER_SIGN_PKCS12 is set: signs each installed exe with Authenticode (SHA-256) through
# osslsigncode. The install step that includes this script sets _sign_exes (the installed files' paths
# below the prefix, a list), _sign_tool, _sign_pkcs12, _sign_description and _sign_timestamp_url. A
# failure ends the install with osslsigncode's words and leaves none of those executables behind, so
# that an unsigned one cannot be shipped by mistake.

set(_installed "")
foreach(_sign_exe IN LISTS _sign_exes)
  list(APPEND _installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_sign_exe}")
endforeach()

# The password goes to osslsigncode through a pipe that bash's built-in printf fills from the
# environment: it is never on a command line the process list shows, nor in a file. An empty or unset
# LAUNCHER_SIGN_PASSWORD signs with a PKCS#12 file that has no password, which osslsigncode opens
# only when it is given none at all.
set(_password_option "")
if(NOT "$ENV{LAUNCHER_SIGN_PASSWORD}" STREQUAL "")
  set(_password_option [[-readpass <(printf %s "$LAUNCHER_SIGN_PASSWORD")]])
endif()
set(_timestamp "")
if(NOT _sign_timestamp_url STREQUAL "")
  set(_timestamp -ts "${_sign_timestamp_url}")
endif()

foreach(_exe IN LISTS _installed)
  # Written beside the exe, so that the finished file takes its place in one rename.
  set(_signing "${_exe}.signing")
  message(STATUS "Signing: ${_exe}")
  file(REMOVE "${_signing}")
  execute_process(
    COMMAND bash -c "exec \"$0\" sign -pkcs12 \"$1\" ${_password_option} -h sha256 -n \"$2\" -in \"$3\" -out \"$4\" \"\${@:5}\""
            "${_sign_tool}" "${_sign_pkcs12}" "${_sign_description}" "${_exe}" "${_signing}" ${_timestamp}
    RESULT_VARIABLE _status
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output)
  if(NOT _status EQUAL 0 OR NOT EXISTS "${_signing}")
    file(REMOVE "${_signing}" ${_installed})
    message(FATAL_ERROR "Signing ${_exe} failed, so it is removed, and every other executable of the install "
                        "with it. osslsigncode said:\n${_output}")
  endif()
  file(RENAME "${_signing}" "${_exe}")
  file(CHMOD "${_exe}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
endforeach()
