# What cmake --install lays out, on Windows and Linux alike: the launcher under its install name, the
# .ini of the same name beside it (the vendor's own, or the commented sample), and the whole content
# of the vendor's application folder (lib/, jre/ ...) around them, keeping its layout. Included by the
# top-level CMakeLists.txt before the launcher's install rules are made.

set(LAUNCHER_INSTALL_NAME "launcher" CACHE STRING "Installed name of the executable and its .ini, without extension")
set(LAUNCHER_APP_INI "" CACHE FILEPATH
    "The application's .ini, installed as <install name>.ini; empty for resources/sample.ini")
set(LAUNCHER_APP_DIR "" CACHE PATH
    "Folder whose whole content (lib/, jre/ ...) is installed beside the launcher; empty for none")

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/package" CACHE PATH "Folder that cmake --install fills" FORCE)
endif()

# A name mistyped here would otherwise show only when a user starts the shipped application.
if(NOT LAUNCHER_APP_INI STREQUAL "" AND (NOT EXISTS "${LAUNCHER_APP_INI}" OR IS_DIRECTORY "${LAUNCHER_APP_INI}"))
  message(FATAL_ERROR "LAUNCHER_APP_INI: no such file ${LAUNCHER_APP_INI}")
endif()
if(NOT LAUNCHER_APP_DIR STREQUAL "" AND NOT IS_DIRECTORY "${LAUNCHER_APP_DIR}")
  message(FATAL_ERROR "LAUNCHER_APP_DIR: no such folder ${LAUNCHER_APP_DIR}")
endif()

# Installs the built launcher as executable_name, the .ini and the application folder's content.
function(launcher_install_application executable_name)
  set(ini_name "${LAUNCHER_INSTALL_NAME}.ini")
  if(NOT LAUNCHER_APP_DIR STREQUAL "")
    # Which of the two files would win depends on the order of the rules; neither choice is what a
    # vendor who put the file there meant.
    foreach(name "${executable_name}" "${ini_name}")
      if(EXISTS "${LAUNCHER_APP_DIR}/${name}")
        message(FATAL_ERROR "LAUNCHER_APP_DIR: ${LAUNCHER_APP_DIR} holds ${name}, which the install "
                            "step writes itself; take it out of the folder (an .ini goes in LAUNCHER_APP_INI)")
      endif()
    endforeach()
  endif()
  set(ini "${CMAKE_SOURCE_DIR}/resources/sample.ini")
  if(NOT LAUNCHER_APP_INI STREQUAL "")
    set(ini "${LAUNCHER_APP_INI}")
  endif()
  install(PROGRAMS $<TARGET_FILE:launcher> DESTINATION . RENAME "${executable_name}")
  install(FILES "${ini}" DESTINATION . RENAME "${ini_name}")
  if(NOT LAUNCHER_APP_DIR STREQUAL "")
    # The trailing slash installs what the folder holds, not the folder; the runtime's programs and
    # libraries keep their execute bits.
    install(DIRECTORY "${LAUNCHER_APP_DIR}/" DESTINATION . USE_SOURCE_PERMISSIONS)
  endif()
endfunction()
