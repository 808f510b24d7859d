# Run by makensis while it makes the installer (cmake/installer/NSIS.template.in): writes OUTPUT, an NSIS
# include whose macro LauncherRemoveFiles removes each file below FOLDER from $INSTDIR, then each of its
# folders when empty, deepest first. Each name is removed as what it is in the folder: a file by
# Delete, a folder by RMDir, so that a user's file standing where a folder was stays.
# Links are followed, as makensis follows them when it packs the folder.

file(GLOB_RECURSE files FOLLOW_SYMLINKS LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*")
file(GLOB_RECURSE entries FOLLOW_SYMLINKS LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*")
set(folders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${FOLDER}/${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()
# Sorted in reverse, a folder comes after everything below it.
list(SORT files)
list(SORT folders)
list(REVERSE folders)

# A name inside a quoted NSIS string: $ starts a variable and " ends the string.
function(nsis_path variable path)
  string(REPLACE "/" "\\" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE "\"" "$\\\"" path "${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

set(text "!macro LauncherRemoveFiles\n")
foreach(path IN LISTS files)
  nsis_path(path "${path}")
  string(APPEND text "  Delete \"$INSTDIR\\${path}\"\n")
endforeach()
foreach(path IN LISTS folders)
  nsis_path(path "${path}")
  string(APPEND text "  RMDir \"$INSTDIR\\${path}\"\n")
endforeach()
string(APPEND text "!macroend\n")
file(WRITE "${OUTPUT}" "${text}")
