# Each library shows its own headers, and only those, through an include root of its own in
# the build tree: `#include "grid/cellgrid.h"` reaches the grid's header through a forwarding
# header there. A target sees the roots of the libraries it links and no others, so an include
# that goes the wrong way (the grid including a widget's header, say) does not compile.
#
#   prx472_own_headers(TARGET [DIR dir] [PREFIX name] HEADERS header...)
# HEADERS: the target's headers, by file name in DIR (default: the current source folder);
# listed like the sources, since a glob would have every build check the folders again.
# PREFIX: the folder name they are included under (none: included by file name alone).
function(prx472_own_headers target)
  cmake_parse_arguments(arg "" "DIR;PREFIX" "HEADERS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(arg_DIR)
    set(dir ${arg_DIR})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(into ${root})
  if(arg_PREFIX)
    set(into ${root}/${arg_PREFIX})
  endif()
  foreach(name IN LISTS arg_HEADERS)
    set(header ${dir}/${name})
    if(NOT EXISTS ${header})
      message(FATAL_ERROR "prx472_own_headers(${target}): no header ${header}")
    endif()
    file(CONFIGURE OUTPUT ${into}/${name} CONTENT "#include \"${header}\"\n" @ONLY)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
