# The repository's root as an include folder, for every target whose sources
# include the project's own headers by their path from there
# ("host/drive/drive_session.h", "plugin/zentrixmod.h"), so that each include
# shows the folder a header comes from.
if(NOT TARGET vantrel_source_root)
  get_filename_component(VANTREL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  add_library(vantrel_source_root INTERFACE)
  target_include_directories(vantrel_source_root INTERFACE ${VANTREL_SOURCE_ROOT})
endif()
