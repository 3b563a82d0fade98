# prx472_windows_resources(TARGET): links packaging/windows/PRX472.rc (the icon, the manifest,
# the version block) into a Windows executable, with the project's version numbers.
if(WIN32)
  enable_language(RC)  # here, at file scope: CMake refuses it inside a function
endif()

function(prx472_windows_resources target)
  set(dir ${PROJECT_SOURCE_DIR}/packaging/windows)
  target_sources(${target} PRIVATE ${dir}/PRX472.rc)
  set_source_files_properties(${dir}/PRX472.rc TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_DEFINITIONS "PRX472_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};PRX472_VERSION_MINOR=${PROJECT_VERSION_MINOR};PRX472_VERSION_PATCH=${PROJECT_VERSION_PATCH}"
    INCLUDE_DIRECTORIES ${dir}
    OBJECT_DEPENDS "${dir}/PRX472.ico;${dir}/PRX472.manifest")
  if(MSVC)
    # The manifest comes from the resource script; the linker must not add a second one.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
