# The Windows installer's settings, read by cmake/installer/NSIS.template.in when `cpack -G NSIS`
# makes the installer from the folder the install step has laid out, checked and signed. Included by
# cmake/installer.cmake.

# A text inside a quoted NSIS string: $ starts a variable and " ends the string.
function(_launcher_nsis_string variable value)
  if(value MATCHES "[\r\n]")
    message(FATAL_ERROR "A line break cannot stand in the installer's texts: '${value}'")
  endif()
  string(REPLACE "$" "$$" value "${value}")
  string(REPLACE "\"" "$\\\"" value "${value}")
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# The Start-menu entry is a file named after the product.
if(LAUNCHER_PRODUCT_NAME MATCHES "[<>:\"/\\\\|?*]" OR LAUNCHER_PRODUCT_NAME MATCHES "[. ]$")
  message(FATAL_ERROR "LAUNCHER_PRODUCT_NAME: '${LAUNCHER_PRODUCT_NAME}' cannot name the Start-menu entry, a Windows "
                      "file name (none of < > : \" / \\ | ? *, no dot or blank at the end)")
endif()

_launcher_nsis_string(CPACK_LAUNCHER_PRODUCT "${LAUNCHER_PRODUCT_NAME}")
_launcher_nsis_string(CPACK_LAUNCHER_COMPANY "${LAUNCHER_COMPANY_NAME}")
_launcher_nsis_string(CPACK_LAUNCHER_NAME "${_installer_name}")
set(CPACK_LAUNCHER_EXE "${CPACK_LAUNCHER_NAME}.exe")
file(REAL_PATH "${LAUNCHER_ICON}" CPACK_LAUNCHER_ICON)
set(CPACK_LAUNCHER_CMAKE "${CMAKE_COMMAND}")
set(CPACK_LAUNCHER_LIST_FILES "${CMAKE_CURRENT_LIST_DIR}/installer/list-files.cmake")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # A 64-bit installer: Windows hands it the 64-bit registry and Program Files, as the exe gets them.
  set(CPACK_LAUNCHER_NSIS_TARGET amd64-unicode)
  set(CPACK_LAUNCHER_PROGRAM_FILES "$PROGRAMFILES64")
else()
  set(CPACK_LAUNCHER_NSIS_TARGET x86-unicode)
  set(CPACK_LAUNCHER_PROGRAM_FILES "$PROGRAMFILES")
endif()

# Each exe's start-up cache folder (Startup-Cache=auto) is named after the exe.
set(CPACK_LAUNCHER_FORGET_CACHES "")
foreach(_name "${LAUNCHER_INSTALL_NAME}" "${LAUNCHER_CONSOLE_INSTALL_NAME}")
  if(NOT _name STREQUAL "")
    _launcher_nsis_string(_name "${_name}")
    string(APPEND CPACK_LAUNCHER_FORGET_CACHES "!insertmacro LauncherForgetCache \"${_name}\"\n")
  endif()
endforeach()
set(CPACK_LAUNCHER_REGISTER "")
set(CPACK_LAUNCHER_UNREGISTER "")
foreach(_extension IN LISTS LAUNCHER_FILE_EXTENSIONS)
  string(APPEND CPACK_LAUNCHER_REGISTER "!insertmacro LauncherRegisterExtension \"${_extension}\"\n")
  string(APPEND CPACK_LAUNCHER_UNREGISTER "!insertmacro LauncherUnregisterExtension \"${_extension}\"\n")
endforeach()
if(NOT LAUNCHER_URL_SCHEME STREQUAL "")
  string(APPEND CPACK_LAUNCHER_REGISTER "!insertmacro LauncherRegisterScheme \"${LAUNCHER_URL_SCHEME}\"\n")
  string(APPEND CPACK_LAUNCHER_UNREGISTER "!insertmacro LauncherUnregisterScheme \"${LAUNCHER_URL_SCHEME}\"\n")
endif()

# makensis signs the installer and, before packing it in, the uninstaller, with the exe's certificate.
set(CPACK_LAUNCHER_SIGN "")
if(NOT LAUNCHER_SIGN_PKCS12 STREQUAL "")
  set(_sign_script "${CMAKE_BINARY_DIR}/sign-installer.cmake")
  file(WRITE "${_sign_script}" "# Written by cmake/installer-windows.cmake: signs the file LAUNCHER_SIGN_FILE names.
get_filename_component(CMAKE_INSTALL_PREFIX \"\${LAUNCHER_SIGN_FILE}\" DIRECTORY)
get_filename_component(_sign_exes \"\${LAUNCHER_SIGN_FILE}\" NAME)
set(ENV{DESTDIR} \"\")
set(_sign_tool [==[${LAUNCHER_OSSLSIGNCODE}]==])
set(_sign_pkcs12 [==[${LAUNCHER_SIGN_PKCS12}]==])
set(_sign_description [==[${LAUNCHER_PRODUCT_NAME}]==])
set(_sign_timestamp_url [==[${LAUNCHER_SIGN_TIMESTAMP_URL}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/sign-installed-exe.cmake]==])
")
  # makensis hands the command to the shell: single quotes keep a $ in a name from being expanded.
  foreach(_text "${CMAKE_COMMAND}" "${_sign_script}" "${_installer_name}")
    if(_text MATCHES "['`]")
      message(FATAL_ERROR "The installer cannot be signed with ' or ` in '${_text}': the command that signs it would break")
    endif()
  endforeach()
  set(_sign "`'${CMAKE_COMMAND}' '-DLAUNCHER_SIGN_FILE=%1' -P '${_sign_script}'` = 0")
  set(CPACK_LAUNCHER_SIGN "!finalize ${_sign}\n!uninstfinalize ${_sign}\n")
endif()
