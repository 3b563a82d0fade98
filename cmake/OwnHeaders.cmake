# Each library shows its own headers, and only those, through an include root of its own in
# the build tree: `#include "grid/cellgrid.h"` reaches the grid's header through a forwarding
# header there. A target sees the roots of the libraries it links and no others, so an include
# that goes the wrong way (the grid including a widget's header, say) does not compile.
#
#   prx472_own_headers(TARGET [DIR dir] [PREFIX name])
# DIR: the folder whose *.h are the target's (default: the current source folder);
# PREFIX: the folder name they are included under (none: included by file name alone).
function(prx472_own_headers target)
  cmake_parse_arguments(arg "" "DIR;PREFIX" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(arg_DIR)
    set(dir ${arg_DIR})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(into ${root})
  if(arg_PREFIX)
    set(into ${root}/${arg_PREFIX})
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CONFIGURE OUTPUT ${into}/${name} CONTENT "#include \"${header}\"\n" @ONLY)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
