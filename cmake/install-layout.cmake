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

option(LAUNCHER_CHECK_APP
       "With LAUNCHER_APP_DIR and LAUNCHER_APP_INI, cmake --install checks that the folder holds what the .ini names; OFF for a runtime added later"
       ON)

# A dry run runs none of the application's code; the bound is for a VM, or a jar's agent, that never
# lets the VM end.
set(LAUNCHER_DRY_RUN_TIMEOUT 120 CACHE STRING "Seconds the install step's dry run may take before it is stopped and the install fails")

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

# The files an install of the application folder wrote, kept so that the next install takes them out
# of the folder first: the check then sees what this install lays out, and not a runtime or jar that
# the vendor has since taken out of LAUNCHER_APP_DIR. Only the install's own files go; nothing else in
# the folder is touched.
set(LAUNCHER_INSTALLED_FILES "${CMAKE_BINARY_DIR}/launcher-installed-files.txt")
if(NOT LAUNCHER_APP_DIR STREQUAL "")
  install(CODE "
    set(_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\")
    if(EXISTS \"${LAUNCHER_INSTALLED_FILES}\")
      file(STRINGS \"${LAUNCHER_INSTALLED_FILES}\" _earlier)
      foreach(_file IN LISTS _earlier)
        string(FIND \"\${_file}\" \"\${_folder}\" _at)
        if(_at EQUAL 0 AND (EXISTS \"\${_file}\" OR IS_SYMLINK \"\${_file}\"))
          file(REMOVE \"\${_file}\")
        endif()
      endforeach()
    endif()
  ")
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

# Installs the whole content of LAUNCHER_APP_DIR beside the executables, then checks it.
function(launcher_install_application_folder)
  if(NOT LAUNCHER_APP_DIR STREQUAL "")
    # The trailing slash installs what the folder holds, not the folder; the runtime's programs and
    # libraries keep their execute bits.
    install(DIRECTORY "${LAUNCHER_APP_DIR}/" DESTINATION . USE_SOURCE_PERMISSIONS)
  endif()
  launcher_check_application_folder()
endfunction()

# The packaging check's own program, launcher-check-app, is the launcher's readers built for the build
# machine: a target of the build natively, compiled by the build machine's C++ compiler for Windows.
function(launcher_check_app_tool result)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(ZLIB REQUIRED)
    add_executable(launcher_check_app launch/check_app.cpp launch/jar_manifest.cpp)
    target_link_libraries(launcher_check_app PRIVATE launcher_core ZLIB::ZLIB)
    set(${result} "$<TARGET_FILE:launcher_check_app>" PARENT_SCOPE)
    return()
  endif()
  find_program(LAUNCHER_HOST_CXX NAMES c++ g++ clang++)
  if(NOT LAUNCHER_HOST_CXX)
    message(FATAL_ERROR "LAUNCHER_CHECK_APP: no C++ compiler for the build machine (c++, g++ or clang++) to build the "
                        "packaging check with; install one, or configure with -DLAUNCHER_CHECK_APP=OFF")
  endif()
  set(sources launch/check_app.cpp launch/jar_manifest.cpp settings/app_check.cpp settings/config_file.cpp settings/vm_options.cpp
      settings/class_path.cpp settings/java_options.cpp settings/hints.cpp settings/variables.cpp settings/vm_directory.cpp
      settings/program_arguments.cpp settings/working_directory.cpp settings/splash_option.cpp report/fatal_error.cpp
      report/trace.cpp platform/unicode.cpp platform/pe_image.cpp platform/elf_image.cpp)
  list(TRANSFORM PLATFORM_CONCERNS PREPEND platform/ OUTPUT_VARIABLE platform_sources)
  list(TRANSFORM platform_sources APPEND _posix.cpp)
  list(APPEND sources ${platform_sources} platform/console_posix.cpp)
  list(TRANSFORM sources PREPEND "${CMAKE_SOURCE_DIR}/")
  set(tool "${CMAKE_BINARY_DIR}/build-machine/launcher-check-app")
  add_custom_command(OUTPUT "${tool}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/build-machine"
    COMMAND "${LAUNCHER_HOST_CXX}" -std=c++17 -O1 "-I${CMAKE_SOURCE_DIR}" "-DLAUNCHER_VERSION_TEXT=\"check\"" ${sources}
            -o "${tool}" -lz
    DEPENDS ${sources}
    COMMENT "launcher-check-app, for the build machine"
    VERBATIM)
  add_custom_target(launcher_check_app ALL DEPENDS "${tool}")
  set(${result} "${tool}" PARENT_SCOPE)
endfunction()

# With LAUNCHER_APP_DIR, LAUNCHER_APP_INI and LAUNCHER_CHECK_APP: at install, once the folder is laid
# out, each shipped executable's .ini is checked against it, and natively the installed launcher's
# dry run must pass; a failure stops the install (and cpack) with the lines and files at fault.
function(launcher_check_application_folder)
  if(NOT LAUNCHER_CHECK_APP OR LAUNCHER_APP_DIR STREQUAL "" OR LAUNCHER_APP_INI STREQUAL "")
    return()
  endif()
  launcher_check_app_tool(tool)
  # Whatever builds the launcher for an install builds its check too.
  add_dependencies(launcher launcher_check_app)
  if(WIN32)
    set(system windows)
  else()
    set(system linux)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine x86-64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86_64|AMD64|amd64)$")
    set(machine x86)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(machine ARM64)
  else()
    set(machine "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(inis "${LAUNCHER_APP_INI}")
  if(WIN32 AND NOT LAUNCHER_CONSOLE_INSTALL_NAME STREQUAL "" AND NOT LAUNCHER_CONSOLE_APP_INI STREQUAL "")
    list(APPEND inis "${LAUNCHER_CONSOLE_APP_INI}")
  endif()
  set(dry_run "")
  if(NOT CMAKE_CROSSCOMPILING)
    set(dry_run "${LAUNCHER_INSTALL_NAME}")
  endif()
  # A folder that fails leaves no executable behind: none unsigned, none to ship by mistake.
  set(executables "")
  foreach(name "${LAUNCHER_INSTALL_NAME}" "${LAUNCHER_CONSOLE_INSTALL_NAME}")
    if(NOT name STREQUAL "" AND (WIN32 OR name STREQUAL LAUNCHER_INSTALL_NAME))
      list(APPEND executables "${name}${CMAKE_EXECUTABLE_SUFFIX}")
    endif()
  endforeach()
  set(dry_run_seconds ${LAUNCHER_DRY_RUN_TIMEOUT})
  install(CODE "
    set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    string(REPLACE \";\" \"\\n\" _files \"\${CMAKE_INSTALL_MANIFEST_FILES}\")
    file(WRITE \"${LAUNCHER_INSTALLED_FILES}\" \"\${_files}\\n\")
    set(_executables \"\")
    foreach(_name ${executables})
      list(APPEND _executables \"\${folder}/\${_name}\")
    endforeach()
    foreach(ini ${inis})
      execute_process(COMMAND \"${tool}\" \"\${folder}\" \"\${ini}\" ${system} ${machine}
                      RESULT_VARIABLE status ERROR_VARIABLE faults)
      if(NOT status EQUAL 0)
        file(REMOVE \${_executables})
        message(FATAL_ERROR \"The application folder cannot start as its .ini says:\n\${faults}\"
                            \"(the folder from LAUNCHER_APP_DIR ${LAUNCHER_APP_DIR}, installed in \${folder}, \"
                            \"whose executables are taken out again; -DLAUNCHER_CHECK_APP=OFF installs it unchecked)\")
      endif()
      if(NOT faults STREQUAL \"\")
        message(WARNING \"The launcher ignores these lines of the .ini, which look meant for a key:\n\${faults}\")
      endif()
    endforeach()
    set(_passed \"the check\")
    if(NOT \"${dry_run}\" STREQUAL \"\")
      execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env LAUNCHER_DRY_RUN=1 \"\${folder}/${dry_run}\"
                      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT ${dry_run_seconds})
      if(NOT status MATCHES \"^[0-9]+\$\")
        file(REMOVE \${_executables})
        message(FATAL_ERROR \"The installed application's dry run (LAUNCHER_DRY_RUN) did not end within \"
                            \"${dry_run_seconds} s (\${status}), so it is stopped and the executables are taken out \"
                            \"again:\n\${output}(-DLAUNCHER_CHECK_APP=OFF installs it unchecked)\")
      endif()
      if(NOT status EQUAL 0)
        file(REMOVE \${_executables})
        message(FATAL_ERROR \"The installed application does not start (its dry run, LAUNCHER_DRY_RUN, ended with \"
                            \"\${status}), so its executables are taken out again:\n\${output}\"
                            \"(-DLAUNCHER_CHECK_APP=OFF installs it unchecked)\")
      endif()
      set(_passed \"the check and the dry run\")
    endif()
    message(STATUS \"Application folder: \${_passed} passed for \${folder}\")
  ")
endfunction()
