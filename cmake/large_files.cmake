# Every target sees 64-bit file offsets and a 64-bit time_t, also on i386:
# without them a file of 2 GiB or more fails every status call there (it would
# list as 0 bytes dated 1980 and never open), and no date after January 2038
# could be told. glibc honours _TIME_BITS=64 only together with
# _FILE_OFFSET_BITS=64.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
