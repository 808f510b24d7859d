# The Windows launcher as it ships: two small statically linked executables, the GUI one and the
# console one, with fixed header fields, the icon and version information a packager brands them
# with, byte-for-byte reproducible, and an install step that lays out those the vendor ships with
# their .ini files and the application's files (cmake/install-layout.cmake). Included by the
# top-level CMakeLists.txt once the launcher, launcher_console and launcher_core targets exist.

set(LAUNCHER_COMPANY_NAME "Launcher Developers" CACHE STRING "CompanyName of the version information")
set(LAUNCHER_PRODUCT_NAME "Launcher" CACHE STRING
    "ProductName, FileDescription, InternalName and OriginalFilename of the version information")
set(LAUNCHER_LEGAL_COPYRIGHT "" CACHE STRING
    "LegalCopyright of the version information; empty for \"Copyright (C) <company name>\"")
set(LAUNCHER_ICON "${CMAKE_SOURCE_DIR}/resources/launcher.ico" CACHE FILEPATH
    "Icon file: 256x256 PNG, then 128, 64, 48, 32 and 16 as 32-bit bitmaps (resources/make-icon.sh)")
set(LAUNCHER_MANIFEST "" CACHE FILEPATH
    "Application manifest embedded as resource 1 (see resources/sample.manifest); empty for none")
set(LAUNCHER_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file whose key and certificate cmake --install signs the exe with; empty for no signing. \
Its password is read from the environment variable LAUNCHER_SIGN_PASSWORD at install time")
set(LAUNCHER_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server for the signature; empty for none")

# For tests/exe, which reads its expectations from the cache.
set(LAUNCHER_POINTER_SIZE ${CMAKE_SIZEOF_VOID_P} CACHE INTERNAL "Pointer size of the Windows build, in bytes")

if(NOT LAUNCHER_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "LAUNCHER_VERSION must be four numbers such as 1.0.0.1, not '${LAUNCHER_VERSION}'")
endif()
foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  if(part GREATER 65535)
    message(FATAL_ERROR "LAUNCHER_VERSION: each number fits in 16 bits, '${LAUNCHER_VERSION}' does not")
  endif()
endforeach()
if(NOT EXISTS "${LAUNCHER_ICON}")
  message(FATAL_ERROR "LAUNCHER_ICON: no such file ${LAUNCHER_ICON}")
endif()
if(NOT LAUNCHER_MANIFEST STREQUAL "" AND NOT EXISTS "${LAUNCHER_MANIFEST}")
  message(FATAL_ERROR "LAUNCHER_MANIFEST: no such file ${LAUNCHER_MANIFEST}")
endif()

# --- Compiling and linking -------------------------------------------------------------------------

# Without exceptions and RTTI, and with launch/runtime_win32.cpp standing in for the library parts
# that throw, no unwinder, exception runtime or demangler is linked in; -Os and section garbage
# collection drop what is left unused. No -fdata-sections: with it, mingw-w64's GCC places
# zero-initialised statics in .data, where they take room in the file. The prefix maps keep build
# paths out of the binary.
set(_lean_flags -Os -fno-exceptions -fno-rtti -ffunction-sections
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit Windows unwinds through handlers registered at run time, not through tables, and nothing
  # throws, so the DWARF unwind tables would be dead weight. 64-bit Windows walks the launcher's
  # frames with its unwind tables whenever a structured exception passes them, and the VM raises
  # those on purpose (implicit null checks, safepoint polls), so they stay.
  list(APPEND _lean_flags -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()
target_compile_options(launcher_core PRIVATE ${_lean_flags})
set(_launcher_targets launcher launcher_console)
foreach(_target ${_launcher_targets})
  target_compile_options(${_target} PRIVATE ${_lean_flags})
  target_sources(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/launch/runtime_win32.cpp)

  # No libstdc++ or libgcc DLL beside the exe on a user's machine.
  target_link_options(${_target} PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_options(${_target} PRIVATE
    -s
    -Wl,--gc-sections
    # A build stamps no date, so that the same source always gives the same bytes.
    -Wl,--no-insert-timestamp
    -Wl,--major-os-version,6,--minor-os-version,0
    -Wl,--major-subsystem-version,6,--minor-subsystem-version,0
    # 1 MiB reserved, 4 KiB committed. -Wl, would split "0x100000,0x1000" at the comma.
    "SHELL:-Xlinker --stack -Xlinker 0x100000,0x1000")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # 32-bit JVMs and the native libraries they load are not all ready for addresses above 2 GiB,
    # which a large-address-aware process hands out.
    target_link_options(${_target} PRIVATE -Wl,--disable-large-address-aware)
  endif()
endforeach()

# --- Resources -------------------------------------------------------------------------------------

enable_language(RC)

# A value inside a quoted .rc string: the resource compiler reads backslash escapes, and a doubled
# quote stands for one quote.
function(_launcher_rc_string variable value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

set(_copyright "${LAUNCHER_LEGAL_COPYRIGHT}")
if(_copyright STREQUAL "")
  set(_copyright "Copyright (C) ${LAUNCHER_COMPANY_NAME}")
endif()
_launcher_rc_string(LAUNCHER_RC_COMPANY_NAME "${LAUNCHER_COMPANY_NAME}")
_launcher_rc_string(LAUNCHER_RC_PRODUCT_NAME "${LAUNCHER_PRODUCT_NAME}")
_launcher_rc_string(LAUNCHER_RC_LEGAL_COPYRIGHT "${_copyright}")
_launcher_rc_string(LAUNCHER_RC_VERSION "${LAUNCHER_VERSION}")
string(REPLACE "." "," LAUNCHER_RC_VERSION_NUMBERS "${LAUNCHER_VERSION}")
file(REAL_PATH "${LAUNCHER_ICON}" _icon)
_launcher_rc_string(LAUNCHER_RC_ICON "${_icon}")
set(_rc_depends "${_icon}")
# Without a manifest the line stays empty, and the exe is the same as one built before manifests
# could be added.
set(LAUNCHER_RC_MANIFEST "")
if(NOT LAUNCHER_MANIFEST STREQUAL "")
  file(REAL_PATH "${LAUNCHER_MANIFEST}" _manifest)
  _launcher_rc_string(_manifest_rc "${_manifest}")
  # 24 is RT_MANIFEST, which winver.h does not name; ID 1 is the manifest Windows reads when it
  # starts an exe.
  set(LAUNCHER_RC_MANIFEST "1 24 \"${_manifest_rc}\"")
  list(APPEND _rc_depends "${_manifest}")
endif()

set(_rc "${CMAKE_BINARY_DIR}/launcher.rc")
configure_file(${CMAKE_SOURCE_DIR}/resources/launcher.rc.in "${_rc}" @ONLY)
set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${_rc_depends}")
foreach(_target ${_launcher_targets})
    target_sources(${_target} PRIVATE "${_rc}")
endforeach()

# --- Packaging -------------------------------------------------------------------------------------

launcher_install_executable(launcher "${LAUNCHER_INSTALL_NAME}" .exe "${LAUNCHER_APP_INI}")
set(_console_ini "${LAUNCHER_CONSOLE_APP_INI}")
if(_console_ini STREQUAL "")
  set(_console_ini "${LAUNCHER_APP_INI}")
endif()
launcher_install_executable(launcher_console "${LAUNCHER_CONSOLE_INSTALL_NAME}" .exe "${_console_ini}")
launcher_install_application_folder()

# Resources written into the exe afterwards would break a signature, so signing comes last, at install,
# on the file that ships. The script reads the password from the environment when it runs.
if(NOT LAUNCHER_SIGN_PKCS12 STREQUAL "")
  find_program(LAUNCHER_OSSLSIGNCODE osslsigncode)
  if(NOT LAUNCHER_OSSLSIGNCODE)
    message(FATAL_ERROR "LAUNCHER_SIGN_PKCS12 is set, but osslsigncode is not installed "
                        "(scripts/install-deps.sh windows)")
  endif()
  set(_sign_exes "")
  foreach(_name "${LAUNCHER_INSTALL_NAME}" "${LAUNCHER_CONSOLE_INSTALL_NAME}")
    if(NOT _name STREQUAL "")
      list(APPEND _sign_exes "${_name}.exe")
    endif()
  endforeach()
  install(CODE "set(_sign_exes [==[${_sign_exes}]==])
set(_sign_tool [==[${LAUNCHER_OSSLSIGNCODE}]==])
set(_sign_pkcs12 [==[${LAUNCHER_SIGN_PKCS12}]==])
set(_sign_description [==[${LAUNCHER_PRODUCT_NAME}]==])
set(_sign_timestamp_url [==[${LAUNCHER_SIGN_TIMESTAMP_URL}]==])")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/sign-installed-exe.cmake)
endif()

# cpack packs what the install step lays out, signed when signing is set, into
# <install name>-<version>-win32.zip (or -win64), with a folder of the same name inside.
set(CPACK_GENERATOR ZIP)
# Named after the GUI executable, or the console one when only that ships.
set(_package_name "${LAUNCHER_INSTALL_NAME}")
if(_package_name STREQUAL "")
  set(_package_name "${LAUNCHER_CONSOLE_INSTALL_NAME}")
endif()
set(CPACK_PACKAGE_NAME "${_package_name}")
set(CPACK_PACKAGE_VENDOR "${LAUNCHER_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${LAUNCHER_VERSION}")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_PACKAGE_FILE_NAME "${_package_name}-${LAUNCHER_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
# cpack -G NSIS: the installer of the same folder.
include(${CMAKE_SOURCE_DIR}/cmake/installer.cmake)
