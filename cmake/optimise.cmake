# The host forwards every I/O access of the emulated computer, one call per
# byte of a transfer: link-time optimisation lets the port decoding, the
# controller's port operations and their handlers become one function.
# Sanitizer and fuzzing builds keep their instrumentation per file instead.
include(CheckIPOSupported)
check_ipo_supported(RESULT VANTREL_IPO LANGUAGES CXX)
function(vantrel_optimise_across_files target)
  if(VANTREL_IPO AND NOT VANTREL_SANITIZE AND NOT VANTREL_NO_IPO)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
  endif()
endfunction()
