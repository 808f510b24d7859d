# What cmake --install lays out, on Windows and Linux alike: the launcher under its install name, the
# .ini of the same name beside it (the vendor's own, or the commented sample), and the whole content
# of the vendor's application folder (lib/, jre/ ...) around them, keeping its layout. On Windows the
# vendor ships the GUI executable, the console one, or both, each under a name of its own with its own
# .ini. Included by the top-level CMakeLists.txt before the launcher's install rules are made.

set(LAUNCHER_INSTALL_NAME "launcher" CACHE STRING
    "Installed name of the executable (on Windows the GUI one) and its .ini, without extension; on Windows empty for none")
set(LAUNCHER_APP_INI "" CACHE FILEPATH
    "The application's .ini, installed as <install name>.ini; empty for resources/sample.ini")
set(LAUNCHER_CONSOLE_INSTALL_NAME "" CACHE STRING
    "Installed name of the Windows console executable and its .ini, without extension; empty for none")
set(LAUNCHER_CONSOLE_APP_INI "" CACHE FILEPATH
    "The console executable's .ini, installed as <console install name>.ini; empty for LAUNCHER_APP_INI's")
set(LAUNCHER_APP_DIR "" CACHE PATH
    "Folder whose whole content (lib/, jre/ ...) is installed beside the launcher; empty for none")

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/package" CACHE PATH "Folder that cmake --install fills" FORCE)
endif()

# A name mistyped here would otherwise show only when a user starts the shipped application.
foreach(variable LAUNCHER_APP_INI LAUNCHER_CONSOLE_APP_INI)
  if(NOT ${variable} STREQUAL "" AND (NOT EXISTS "${${variable}}" OR IS_DIRECTORY "${${variable}}"))
    message(FATAL_ERROR "${variable}: no such file ${${variable}}")
  endif()
endforeach()
# Windows names are the same whatever their case: one .ini would serve both executables.
string(TOLOWER "${LAUNCHER_INSTALL_NAME}" _gui_name)
string(TOLOWER "${LAUNCHER_CONSOLE_INSTALL_NAME}" _console_name)
if(WIN32 AND _gui_name STREQUAL _console_name)
  if(_gui_name STREQUAL "")
    message(FATAL_ERROR "LAUNCHER_INSTALL_NAME and LAUNCHER_CONSOLE_INSTALL_NAME are both empty: name at least one executable to ship")
  endif()
  message(FATAL_ERROR "LAUNCHER_INSTALL_NAME and LAUNCHER_CONSOLE_INSTALL_NAME are both ${LAUNCHER_INSTALL_NAME}: "
                      "each executable needs a name of its own, since each reads the .ini of its name")
endif()
if(NOT WIN32 AND LAUNCHER_INSTALL_NAME STREQUAL "")
  message(FATAL_ERROR "LAUNCHER_INSTALL_NAME is empty: name the executable to install")
endif()
if(NOT LAUNCHER_APP_DIR STREQUAL "" AND NOT IS_DIRECTORY "${LAUNCHER_APP_DIR}")
  message(FATAL_ERROR "LAUNCHER_APP_DIR: no such folder ${LAUNCHER_APP_DIR}")
endif()

# Installs the built `target` as <name><suffix> with <name>.ini beside it, made from `ini` (empty for
# the commented sample); nothing when `name` is empty.
function(launcher_install_executable target name suffix ini)
  if(name STREQUAL "")
    return()
  endif()
  set(executable_name "${name}${suffix}")
  set(ini_name "${name}.ini")
  if(NOT LAUNCHER_APP_DIR STREQUAL "")
    # Which of the two files would win depends on the order of the rules; neither choice is what a
    # vendor who put the file there meant.
    foreach(file "${executable_name}" "${ini_name}")
      if(EXISTS "${LAUNCHER_APP_DIR}/${file}")
        message(FATAL_ERROR "LAUNCHER_APP_DIR: ${LAUNCHER_APP_DIR} holds ${file}, which the install "
                            "step writes itself; take it out of the folder (an .ini goes in LAUNCHER_APP_INI)")
      endif()
    endforeach()
  endif()
  if(ini STREQUAL "")
    set(ini "${CMAKE_SOURCE_DIR}/resources/sample.ini")
  endif()
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION . RENAME "${executable_name}")
  install(FILES "${ini}" DESTINATION . RENAME "${ini_name}")
endfunction()

# Installs the whole content of LAUNCHER_APP_DIR beside the executables.
function(launcher_install_application_folder)
  if(NOT LAUNCHER_APP_DIR STREQUAL "")
    # The trailing slash installs what the folder holds, not the folder; the runtime's programs and
    # libraries keep their execute bits.
    install(DIRECTORY "${LAUNCHER_APP_DIR}/" DESTINATION . USE_SOURCE_PERMISSIONS)
  endif()
endfunction()
