# Include roots: each library of src/app exports a folder of its own in the
# build tree that holds only what its consumers may include, so that the
# compiler refuses an `#include "folder/file.h"` the README's code map does
# not allow (scripts/check-code-map.py reads the same map and checks the text).
#
# A root is ${CMAKE_BINARY_DIR}/include/<target>/ with one symbolic link per
# entry, to the folder (or single file) of src/app of that name:
#   vantrel_include_root(vantrel_sql sql)
# makes include/vantrel_sql/sql -> src/app/sql, and a unit that links
# vantrel_sql finds "sql/sql_helper.h" there and nothing else of src/app.
# Sources keep their `#include "folder/file.h"` spelling; a library reaches
# what it may include through what it links, since roots travel with the
# usage requirements (PUBLIC links pass them on, PRIVATE ones do not).
#
# The links are made when CMake configures; the compiler and Ninja's
# dependency files see the paths under include/, whose time stamps are the
# sources' own, so rebuilds, ccache and the precompiled headers (which hold
# only outside headers) work as before.

# vantrel_include_root(target entry...): entries are paths relative to
# src/app ("core", "admin/client", "app_log.h"). The root is PUBLIC for a
# compiled library (its own units use it too) and INTERFACE for an interface
# library.
function(vantrel_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # A link left by an earlier configuration that no longer names the entry
  # goes (file(REMOVE) removes the link, never what it points to).
  if(EXISTS ${root})
    file(GLOB_RECURSE old_links LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
    foreach(link ${old_links})
      if(IS_SYMLINK ${root}/${link} AND NOT link IN_LIST ARGN)
        file(REMOVE ${root}/${link})
      endif()
    endforeach()
  endif()
  foreach(entry ${ARGN})
    set(source ${PROJECT_SOURCE_DIR}/src/app/${entry})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "vantrel_include_root(${target}): src/app/${entry} does not exist")
    endif()
    get_filename_component(parent ${root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${root}/${entry} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
