# The plugin on Haiku (included by plugin/CMakeLists.txt): vantrel.zentrixmod
# built against the system's kits, whose headers the compiler finds itself,
# and the host's two services, which plugin/host_services.h declares.
#
# Its needed libraries are the system library and the compiler's support
# library alone: the host process supplies the Interface and Locale Kits
# (libbe) and its own services when it loads the plugin, so none of them is
# linked and their names stay undefined. The plugin needs nothing of the C++
# runtime (no exceptions, POSIX locks and once, views made in malloc's
# memory), so it is linked by the C compiler's driver, which adds no
# libstdc++; scripts/check-haiku links the same objects and checks the result. liblocalestub.a is linked in, for
# BLocaleRoster::GetCatalog, which answers the catalog of the image that
# calls it; like the static libraries, it stays hidden, so that the call
# binds to the plugin's own copy and never to the host's.
#
# The toolchain adds the _gSharedObjectHaikuABI and _gSharedObjectHaikuVersion
# markers to every shared object from its start files: nothing here defines
# them.

option(VANTREL_HAIKU_OBJECTS_ONLY
       "Compile the plugin's objects without linking them, for checking a build for Haiku elsewhere"
       OFF)

vantrel_optimise_across_files(vantrel_plugin_objects)
vantrel_optimise_across_files(vantrel_plugin_heap)
if(VANTREL_HAIKU_OBJECTS_ONLY)
  return()
endif()

find_library(VANTREL_LOCALESTUB NAMES liblocalestub.a localestub)
find_program(VANTREL_HAIKU_RC rc)
find_program(VANTREL_HAIKU_XRES xres)
find_program(VANTREL_HAIKU_MIMESET mimeset)
foreach(needed VANTREL_LOCALESTUB VANTREL_HAIKU_RC VANTREL_HAIKU_XRES VANTREL_HAIKU_MIMESET)
  if(NOT ${needed})
    message(FATAL_ERROR "${needed} not found: the plugin needs liblocalestub.a and the resource "
                        "tools rc, xres and mimeset (Haiku's development packages)")
  endif()
endforeach()

add_library(vantrel_plugin MODULE $<TARGET_OBJECTS:vantrel_plugin_objects>
            $<TARGET_OBJECTS:vantrel_plugin_heap>)
target_link_libraries(vantrel_plugin PRIVATE vantrel_controller ${VANTREL_LOCALESTUB})
target_link_options(vantrel_plugin PRIVATE -Wl,--exclude-libs,ALL)
set_target_properties(vantrel_plugin PROPERTIES PREFIX "" SUFFIX ".zentrixmod" OUTPUT_NAME vantrel
                                                LINKER_LANGUAGE C)
vantrel_optimise_across_files(vantrel_plugin)

# The plugin's icon: the BEOS:ICON resource, a vector icon (plugin/vantrel.rdef),
# compiled with rc and added to the linked file with xres; mimeset then gives
# the file its type, so that Tracker shows the icon.
set(VANTREL_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/vantrel.rsrc)
add_custom_command(OUTPUT ${VANTREL_RESOURCES}
                   COMMAND ${VANTREL_HAIKU_RC} -o ${VANTREL_RESOURCES}
                           ${CMAKE_CURRENT_SOURCE_DIR}/vantrel.rdef
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/vantrel.rdef
                   VERBATIM)
add_custom_target(vantrel_plugin_resources DEPENDS ${VANTREL_RESOURCES})
add_dependencies(vantrel_plugin vantrel_plugin_resources)
add_custom_command(TARGET vantrel_plugin POST_BUILD
                   COMMAND ${VANTREL_HAIKU_XRES} -o $<TARGET_FILE:vantrel_plugin> ${VANTREL_RESOURCES}
                   COMMAND ${VANTREL_HAIKU_MIMESET} -f $<TARGET_FILE:vantrel_plugin>
                   VERBATIM)

# `cmake --install build-haiku --prefix DIR` puts the plugin and its guide in
# DIR, the folder where the host finds its plugins. The platform's default
# prefix (/boot/system) is the read-only system and never the right place.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/boot/system\")
    message(FATAL_ERROR \"name the host's plugin folder: cmake --install <build> --prefix <folder>\")
  endif()")
install(TARGETS vantrel_plugin LIBRARY DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/vantrel.zentrixmod.guide DESTINATION .)
install(CODE "execute_process(COMMAND ${VANTREL_HAIKU_MIMESET} -f
                              \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:vantrel_plugin>\")")
