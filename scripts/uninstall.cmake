# Removes an install of QEL Project Manager from its prefix:
#
#   cmake -P PREFIX/share/qel-project-manager/uninstall.cmake     (what `make uninstall` runs)
#
# Every file named in installed-files.txt beside this script is removed (this script and the
# list included), then each folder that has become empty. The program folder
# PREFIX/lib/qel-project-manager is kept when it holds the databanks the program made there
# (its locator Databank.loc and the record databanks), and so is the family's data on drive
# C: (C:\FileLoc, STATUS): they belong to the user, not to the install.
cmake_minimum_required(VERSION 3.25)

get_filename_component(prefix "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(list_file "${CMAKE_CURRENT_LIST_DIR}/installed-files.txt")
if(NOT EXISTS "${list_file}")
  message(FATAL_ERROR "uninstall: ${list_file} not found: no install of QEL Project Manager in "
                      "${prefix}")
endif()
file(STRINGS "${list_file}" installed)

set(folders "")
foreach(relative IN LISTS installed)
  set(path "${prefix}/${relative}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    message(STATUS "Removed: ${path}")
  endif()
  # Every folder between the file and the prefix may become empty.
  get_filename_component(folder "${path}" DIRECTORY)
  string(FIND "${folder}" "${prefix}/" at)
  while(at EQUAL 0)
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
    string(FIND "${folder}" "${prefix}/" at)
  endwhile()
endforeach()

# The deepest folders first, so that a parent is looked at after its children.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${folder}")
    continue()
  endif()
  # What is left in the folder (hidden names too); not a source list.
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(left)
    if(folder STREQUAL "${prefix}/lib/qel-project-manager")
      message(STATUS "Kept: ${folder}: it holds the databanks the program made there; remove "
                     "it yourself when you no longer need them")
    endif()
  else()
    file(REMOVE_RECURSE "${folder}")
    message(STATUS "Removed: ${folder}")
  endif()
endforeach()
