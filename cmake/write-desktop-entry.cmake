# Run by cmake --install (and so by cpack) on Linux: writes the folder's desktop entry from
# _entry_template as _entry_name, with the folder it is installed in as the user's machine sees it
# (the prefix without DESTDIR), since a desktop entry names its program and icon by absolute paths.

set(folder "${CMAKE_INSTALL_PREFIX}")
# The path stands quoted in Exec=; these would have to be escaped there, and again in the file.
if(folder MATCHES "[\r\n\\\"`$%]")
  message(FATAL_ERROR "The desktop entry cannot name the folder ${folder}: it holds a line break, \\, \", `, $ or %")
endif()
configure_file("${_entry_template}" "$ENV{DESTDIR}${folder}/${_entry_name}" @ONLY)
