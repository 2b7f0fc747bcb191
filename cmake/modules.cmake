# cmake/modules.cmake -- module libraries whose headers only their users see.
#
# A module's headers are staged, as links, under <build>/include/<module>/<folder>/ and that
# directory is the module's public include directory: a target sees the headers of the modules it
# links (directly or through them) and no others, so an include that goes against the layering
# does not compile. Includes keep their repository paths ("relay/thread/thread.h").

# vivaz_stage_headers(target PUBLIC|INTERFACE folder...): stages the *.h and *.inc files of each
# folder (relative to the repository root) for target.
function(vivaz_stage_headers target scope)
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${stage})
  foreach(folder IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.inc)
    file(MAKE_DIRECTORY ${stage}/${folder})
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${stage}/${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# vivaz_module(name FOLDERS folder... SOURCES file... [DEPENDS target...]): a static library of
# SOURCES (relative to the current CMakeLists.txt) whose headers are those of FOLDERS, built with
# the product's warnings, linking DEPENDS publicly: the modules below it that it uses.
function(vivaz_module name)
  cmake_parse_arguments(MODULE "" "" "FOLDERS;SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${MODULE_SOURCES})
  vivaz_stage_headers(${name} PUBLIC ${MODULE_FOLDERS})
  target_compile_options(${name} PRIVATE ${PRODUCT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${MODULE_DEPENDS})
endfunction()
