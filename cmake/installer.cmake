# What cpack makes of the folder the install step lays out and checks. On Windows: the zip, and with
# `cpack -G NSIS` an installer (cmake/installer/NSIS.template.in) that puts the folder in
# %LOCALAPPDATA%\Programs\<install name> without administrator rights (or, given /AllUsers by an
# administrator, in Program Files), adds a Start-menu entry, the file types and URL scheme named here,
# and an uninstaller that removes what it added and nothing else. On Linux: a desktop entry and its
# icon in the folder, a tarball, and with `cpack -G DEB` a Debian package. Included once the install
# rules are made; it ends with include(CPack).

set(LAUNCHER_FILE_EXTENSIONS "" CACHE STRING
    "File name extensions (osm;gpx) the Windows installer registers to open with the exe; empty for none")
set(LAUNCHER_URL_SCHEME "" CACHE STRING "URL scheme (myapp) the Windows installer registers for the exe; empty for none")

foreach(_extension IN LISTS LAUNCHER_FILE_EXTENSIONS)
  # A dot, a path separator or a quote would register another key than the one named, or none.
  if(NOT _extension MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "LAUNCHER_FILE_EXTENSIONS: '${_extension}' is not an extension such as osm (letters, digits, - and _, no dot)")
  endif()
endforeach()
if(NOT LAUNCHER_URL_SCHEME STREQUAL "" AND NOT LAUNCHER_URL_SCHEME MATCHES "^[A-Za-z][A-Za-z0-9+.-]*$")
  message(FATAL_ERROR "LAUNCHER_URL_SCHEME: '${LAUNCHER_URL_SCHEME}' is not a URL scheme (a letter, then letters, digits, +, - and .)")
endif()

# The executable that the Start-menu entry, the file types and the scheme start.
set(_installer_name "${LAUNCHER_INSTALL_NAME}")
if(_installer_name STREQUAL "")
  set(_installer_name "${LAUNCHER_CONSOLE_INSTALL_NAME}")
endif()
set(CPACK_PACKAGE_NAME "${_installer_name}")
set(CPACK_PACKAGE_VERSION "${LAUNCHER_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/installer-windows.cmake")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/installer-linux.cmake")
endif()

# cpack finds NSIS.template.in on the module path before its own.
# The values reach cpack as they are here: quotes, $ and backslashes in them (the installer's texts
# and commands hold all three) are not read again.
set(CPACK_VERBATIM_VARIABLES ON)
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/installer")
include(CPack)
