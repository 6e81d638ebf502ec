# A compiler for 32-bit Haiku on this system, for the Haiku check
# (scripts/check-haiku): clang for i586-pc-haiku, searching Haiku's own
# headers (VANTREL_HAIKU_HEADERS: the folder with os/, posix/ and config/) in
# the places where Haiku's compiler finds them, and this system's libstdc++
# headers for the C++ library, fitted to Haiku's C library by
# haiku_libstdcxx_prelude.h. It compiles and archives; it cannot link, since
# none of Haiku's libraries is here, so the build is configured with
# VANTREL_HAIKU_OBJECTS_ONLY.
set(CMAKE_SYSTEM_NAME Haiku)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET i586-pc-haiku)
set(CMAKE_CXX_COMPILER_TARGET i586-pc-haiku)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_HAIKU_HEADERS)

if(NOT IS_DIRECTORY "${VANTREL_HAIKU_HEADERS}/os" OR NOT IS_DIRECTORY "${VANTREL_HAIKU_HEADERS}/posix")
  message(FATAL_ERROR "VANTREL_HAIKU_HEADERS must name Haiku's headers (os/, posix/, config/)")
endif()

# The C++ library's headers, in the order clang searches them for 32-bit x86
# Linux, then clang's own (stddef.h, stdarg.h and the like, which Haiku's
# compiler brings too).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=i686-linux-gnu -E -v -x c++ /dev/null
                OUTPUT_QUIET ERROR_VARIABLE searched)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE resources OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" searched "${searched}")
set(cxx_include "")
foreach(line IN LISTS searched)
  if(line MATCHES "^ (/.*/c\\+\\+/[^ ]*)$")
    string(APPEND cxx_include " -isystem ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(cxx_include STREQUAL "")
  message(FATAL_ERROR "no 32-bit libstdc++ headers for ${CMAKE_CXX_COMPILER}: install g++-multilib")
endif()

# Haiku's headers as its compiler searches them: the kits (every folder of
# os/ and of os/add-ons/), the C library (posix/), and the root for
# <config/...>.
set(haiku_include " -isystem ${resources}/include -isystem ${VANTREL_HAIKU_HEADERS}/os")
file(GLOB kits LIST_DIRECTORIES true ${VANTREL_HAIKU_HEADERS}/os/* ${VANTREL_HAIKU_HEADERS}/os/add-ons/*)
list(SORT kits)
foreach(kit IN LISTS kits)
  if(IS_DIRECTORY ${kit})
    string(APPEND haiku_include " -isystem ${kit}")
  endif()
endforeach()
string(APPEND haiku_include " -isystem ${VANTREL_HAIKU_HEADERS}/posix -isystem ${VANTREL_HAIKU_HEADERS}")

set(CMAKE_C_FLAGS_INIT "-nostdinc${haiku_include}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc${cxx_include}${haiku_include} -include ${CMAKE_CURRENT_LIST_DIR}/haiku_libstdcxx_prelude.h")
