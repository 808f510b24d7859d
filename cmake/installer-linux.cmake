# The Linux folder's desktop entry and icon, its tarball (cpack) and Debian package (cpack -G DEB),
# both of the folder as it lies in /opt/<install name>. Included by cmake/installer.cmake.

set(LAUNCHER_PRODUCT_NAME "Launcher" CACHE STRING "The application's name, the desktop entry's Name")
set(LAUNCHER_COMPANY_NAME "Launcher Developers" CACHE STRING "The vendor, the Debian package's maintainer")
set(LAUNCHER_DESKTOP_ICON "${CMAKE_SOURCE_DIR}/resources/launcher.svg" CACHE FILEPATH
    "The desktop entry's icon, an SVG or PNG file, installed as <install name>.svg or .png")
set(LAUNCHER_DESKTOP_CATEGORIES "" CACHE STRING "The desktop entry's Categories (Graphics;Viewer;); empty for none")

if(NOT EXISTS "${LAUNCHER_DESKTOP_ICON}" OR NOT LAUNCHER_DESKTOP_ICON MATCHES "\\.(svg|png)$")
  message(FATAL_ERROR "LAUNCHER_DESKTOP_ICON: no such .svg or .png file ${LAUNCHER_DESKTOP_ICON}")
endif()
get_filename_component(_icon_extension "${LAUNCHER_DESKTOP_ICON}" LAST_EXT)
# A desktop entry's value is one line; Exec= quotes the path, and these would have to be escaped twice.
foreach(_variable LAUNCHER_PRODUCT_NAME LAUNCHER_DESKTOP_CATEGORIES LAUNCHER_INSTALL_NAME)
  if(${_variable} MATCHES "[\r\n\\\"`$%]")
    message(FATAL_ERROR "${_variable}: '${${_variable}}' cannot stand in the desktop entry (no line break, \\, \", `, $ or %)")
  endif()
endforeach()

# Which of two files of the same name would win depends on the order of the rules.
foreach(_file "${LAUNCHER_INSTALL_NAME}.desktop" "${LAUNCHER_INSTALL_NAME}${_icon_extension}")
  if(NOT LAUNCHER_APP_DIR STREQUAL "" AND EXISTS "${LAUNCHER_APP_DIR}/${_file}")
    message(FATAL_ERROR "LAUNCHER_APP_DIR: ${LAUNCHER_APP_DIR} holds ${_file}, which the install step writes itself")
  endif()
endforeach()

install(FILES "${LAUNCHER_DESKTOP_ICON}" DESTINATION . RENAME "${LAUNCHER_INSTALL_NAME}${_icon_extension}")
set(_entry_lines "[Desktop Entry]" "Type=Application" "Name=${LAUNCHER_PRODUCT_NAME}"
    "Exec=\"@folder@/${LAUNCHER_INSTALL_NAME}\" %F" "TryExec=@folder@/${LAUNCHER_INSTALL_NAME}"
    "Icon=@folder@/${LAUNCHER_INSTALL_NAME}${_icon_extension}" "Terminal=false")
if(NOT LAUNCHER_DESKTOP_CATEGORIES STREQUAL "")
  list(APPEND _entry_lines "Categories=${LAUNCHER_DESKTOP_CATEGORIES}")
endif()
list(JOIN _entry_lines "\n" _entry)
file(WRITE "${CMAKE_BINARY_DIR}/desktop-entry.in" "${_entry}\n")
install(CODE "set(_entry_template [==[${CMAKE_BINARY_DIR}/desktop-entry.in]==])
set(_entry_name [==[${LAUNCHER_INSTALL_NAME}.desktop]==])")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/write-desktop-entry.cmake")

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_VENDOR "${LAUNCHER_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${LAUNCHER_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${LAUNCHER_PRODUCT_NAME}")
set(CPACK_PACKAGE_FILE_NAME "${_installer_name}-${LAUNCHER_VERSION}-linux")
# Both hold opt/<install name>/, the folder the desktop entry names: the tarball is unpacked with
# tar -C /, the package installs it there.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/${_installer_name}")
set(CPACK_INSTALL_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")
string(TOLOWER "${_installer_name}" CPACK_DEBIAN_PACKAGE_NAME)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The runtime is in the folder; the launcher links the C++ runtime in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
# The menus read /usr/share/applications: the package links the folder's entry there while installed.
set(_entry "/usr/share/applications/${_installer_name}.desktop")
set(_target "${CPACK_PACKAGING_INSTALL_PREFIX}/${LAUNCHER_INSTALL_NAME}.desktop")
file(WRITE "${CMAKE_BINARY_DIR}/debian/postinst"
     "#!/bin/sh\nset -e\nif [ \"$1\" = configure ]; then\n  mkdir -p /usr/share/applications\n"
     "  ln -sfn '${_target}' '${_entry}'\nfi\n")
file(WRITE "${CMAKE_BINARY_DIR}/debian/prerm"
     "#!/bin/sh\nset -e\nif [ \"$(readlink '${_entry}' || true)\" = '${_target}' ]; then\n  rm -f '${_entry}'\nfi\n")
file(CHMOD "${CMAKE_BINARY_DIR}/debian/postinst" "${CMAKE_BINARY_DIR}/debian/prerm"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/debian/postinst;${CMAKE_BINARY_DIR}/debian/prerm")
