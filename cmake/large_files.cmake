# Every target sees 64-bit file offsets: without them a file of 2 GiB or more
# fails every status call on i386 (it would list as 0 bytes dated 1980 and
# never open). It also sees a 64-bit time_t, so that dates after January 2038
# can be told there, unless VANTREL_64BIT_TIME is OFF: then time_t keeps the
# platform's own width, 32 bits on i386 as on Haiku's, and the tests check
# what such a platform does with those dates. glibc honours _TIME_BITS=64 only
# together with _FILE_OFFSET_BITS=64.
option(VANTREL_64BIT_TIME "A 64-bit time_t on every target (OFF: the platform's own, as on Haiku i386)" ON)
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(VANTREL_64BIT_TIME)
  add_compile_definitions(_TIME_BITS=64)
endif()
