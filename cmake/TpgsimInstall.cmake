# cmake --install: the executable, the public headers (and the layers' headers under
# tpgsim/internal, for the C++ targets), the libraries, the CMake package, the pkg-config
# file of the C interface, the examples, the man page and the bash completion.
include(CMakePackageConfigHelpers)

set(TPGSIM_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tpgsim")

install(TARGETS tpgsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tpgsim_headers ${TPGSIM_LAYER_TARGETS} EXPORT tpgsimTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/tpgsim DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_BINARY_DIR}/generated/tpgsim/version.h"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tpgsim)
install(DIRECTORY src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tpgsim/internal
        FILES_MATCHING PATTERN "*.h" PATTERN capi EXCLUDE)
install(EXPORT tpgsimTargets NAMESPACE tpgsim:: DESTINATION ${TPGSIM_CMAKE_DIR})
configure_package_config_file(cmake/tpgsimConfig.cmake.in
                              "${PROJECT_BINARY_DIR}/tpgsimConfig.cmake"
                              INSTALL_DESTINATION ${TPGSIM_CMAKE_DIR})
# Before 1.0 a minor version may break what the one before offered.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TPGSIM_COMPATIBILITY SameMinorVersion)
else()
  set(TPGSIM_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file("${PROJECT_BINARY_DIR}/tpgsimConfigVersion.cmake"
                                 COMPATIBILITY ${TPGSIM_COMPATIBILITY})
install(FILES "${PROJECT_BINARY_DIR}/tpgsimConfig.cmake"
              "${PROJECT_BINARY_DIR}/tpgsimConfigVersion.cmake" DESTINATION ${TPGSIM_CMAKE_DIR})

# pkg-config: the C interface. A static libtpgsim needs the layers and the C++ runtime on
# the consumer's link line, so `pkg-config --libs` alone links in both kinds of build.
set(TPGSIM_PC_LAYERS -ltpgsim_component -ltpgsim_host_memory -ltpgsim_host_real -ltpgsim_host_nc
                     -ltpgsim_host -ltpgsim_ncsim -ltpgsim_transport -ltpgsim_util)
list(JOIN TPGSIM_PC_LAYERS " " TPGSIM_PC_LAYERS)
if(BUILD_SHARED_LIBS)
  set(TPGSIM_PC_LIBS "-ltpgsim")
  set(TPGSIM_PC_LIBS_PRIVATE "${TPGSIM_PC_LAYERS} -lstdc++ -lm -pthread")
  set(TPGSIM_PC_REQUIRES "Requires.private: pugixml fmt tomlplusplus")
else()
  set(TPGSIM_PC_LIBS "-ltpgsim ${TPGSIM_PC_LAYERS} -lstdc++ -lm -pthread")
  set(TPGSIM_PC_LIBS_PRIVATE "")
  set(TPGSIM_PC_REQUIRES "Requires: pugixml fmt tomlplusplus")
endif()
file(RELATIVE_PATH TPGSIM_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
     "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" TPGSIM_PC_TO_PREFIX "${TPGSIM_PC_TO_PREFIX}")
configure_file(cmake/tpgsim.pc.in "${PROJECT_BINARY_DIR}/tpgsim.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tpgsim.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tpgsim/examples
        PATTERN "Add_on/qtx" EXCLUDE)

# The man page and the completion, from the built executable's own help.
set(TPGSIM_MAN "${PROJECT_BINARY_DIR}/share/man/man1/tpgsim.1")
set(TPGSIM_COMPLETION "${PROJECT_BINARY_DIR}/share/bash-completion/completions/tpgsim")
add_custom_command(
  OUTPUT "${TPGSIM_MAN}" "${TPGSIM_COMPLETION}"
  COMMAND ${CMAKE_COMMAND} -DTPGSIM=$<TARGET_FILE:tpgsim> -DVERSION=${PROJECT_VERSION}
          -DMAN=${TPGSIM_MAN} -DCOMPLETION=${TPGSIM_COMPLETION}
          -P "${PROJECT_SOURCE_DIR}/cmake/GenerateManPage.cmake"
  DEPENDS tpgsim "${PROJECT_SOURCE_DIR}/cmake/GenerateManPage.cmake"
  COMMENT "Writing the man page and the bash completion from tpgsim's help")
add_custom_target(tpgsim_man ALL DEPENDS "${TPGSIM_MAN}" "${TPGSIM_COMPLETION}")
install(FILES "${TPGSIM_MAN}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${TPGSIM_COMPLETION}" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
