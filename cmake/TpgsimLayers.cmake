# A layer is one library target over one or more folders of src/. Its headers are reached
# through an include root of its own in the build tree (links to the folder's headers, not
# to its sub-folders, which are layers of their own), and a target sees only the roots of
# the layers it links: an include of a layer that is not linked names no file, and the
# build fails.
set(TPGSIM_LAYER_ROOTS "${PROJECT_BINARY_DIR}/layers")

# tpgsim_layer(NAME FOLDERS folder... [LINKS layer...]) defines tpgsim_NAME (tpgsim::NAME).
function(tpgsim_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS;LINKS")
  set(root "${TPGSIM_LAYER_ROOTS}/${name}")
  file(REMOVE_RECURSE "${root}")
  set(sources)
  foreach(folder IN LISTS arg_FOLDERS)
    file(GLOB folder_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cc")
    file(GLOB folder_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.h")
    list(APPEND sources ${folder_sources} ${folder_headers})
    file(MAKE_DIRECTORY "${root}/${folder}")
    foreach(header IN LISTS folder_headers)
      get_filename_component(file_name "${header}" NAME)
      file(CREATE_LINK "${header}" "${root}/${folder}/${file_name}" SYMBOLIC)
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TPGSIM_LAYER_FOLDERS "${folder}")
  endforeach()
  add_library(tpgsim_${name} ${sources})
  add_library(tpgsim::${name} ALIAS tpgsim_${name})
  set_target_properties(tpgsim_${name} PROPERTIES EXPORT_NAME ${name} VERSION ${PROJECT_VERSION}
                                                  SOVERSION ${TPGSIM_SOVERSION})
  target_include_directories(
    tpgsim_${name} PUBLIC $<BUILD_INTERFACE:${root}>
                          $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tpgsim/internal>)
  list(TRANSFORM arg_LINKS PREPEND tpgsim_)
  target_link_libraries(tpgsim_${name} PUBLIC ${arg_LINKS})
  set_property(GLOBAL APPEND PROPERTY TPGSIM_LAYERS tpgsim_${name})
endfunction()

# Fails the configuration when a source file of src/ lies in no layer's folder (a new
# folder needs its row in the table).
function(tpgsim_check_layer_folders)
  get_property(folders GLOBAL PROPERTY TPGSIM_LAYER_FOLDERS)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/src"
       "${PROJECT_SOURCE_DIR}/src/*.cc" "${PROJECT_SOURCE_DIR}/src/*.h")
  foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    if(NOT folder IN_LIST folders)
      message(FATAL_ERROR "src/${file} lies in no layer: give src/${folder} a row in the layer "
                          "table of CMakeLists.txt")
    endif()
  endforeach()
endfunction()
