# The Windows launcher as it ships: a small statically linked GUI executable with fixed header
# fields, the icon and version information a packager brands it with, byte-for-byte reproducible,
# and an install step that lays it out beside a sample .ini. Included by the top-level
# CMakeLists.txt once the launcher and launcher_core targets exist.

set(LAUNCHER_COMPANY_NAME "Launcher Developers" CACHE STRING "CompanyName of the version information")
set(LAUNCHER_PRODUCT_NAME "Launcher" CACHE STRING
    "ProductName, FileDescription, InternalName and OriginalFilename of the version information")
set(LAUNCHER_LEGAL_COPYRIGHT "" CACHE STRING
    "LegalCopyright of the version information; empty for \"Copyright (C) <company name>\"")
set(LAUNCHER_VERSION "1.0.0.1" CACHE STRING "FileVersion and ProductVersion, four numbers")
set(LAUNCHER_ICON "${CMAKE_SOURCE_DIR}/resources/launcher.ico" CACHE FILEPATH
    "Icon file: 256x256 PNG, then 128, 64, 48, 32 and 16 as 32-bit bitmaps (resources/make-icon.sh)")
set(LAUNCHER_INSTALL_NAME "launcher" CACHE STRING "Installed name of the executable and its .ini, without extension")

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
target_compile_options(launcher PRIVATE ${_lean_flags})
target_sources(launcher PRIVATE ${CMAKE_SOURCE_DIR}/launch/runtime_win32.cpp)

target_link_options(launcher PRIVATE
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
  target_link_options(launcher PRIVATE -Wl,--disable-large-address-aware)
endif()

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

set(_rc "${CMAKE_BINARY_DIR}/launcher.rc")
configure_file(${CMAKE_SOURCE_DIR}/resources/launcher.rc.in "${_rc}" @ONLY)
set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${_icon}")
target_sources(launcher PRIVATE "${_rc}")

# --- Packaging -------------------------------------------------------------------------------------

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/package" CACHE PATH "Folder that cmake --install fills" FORCE)
endif()
install(PROGRAMS $<TARGET_FILE:launcher> DESTINATION . RENAME "${LAUNCHER_INSTALL_NAME}.exe")
install(FILES ${CMAKE_SOURCE_DIR}/resources/sample.ini DESTINATION . RENAME "${LAUNCHER_INSTALL_NAME}.ini")
