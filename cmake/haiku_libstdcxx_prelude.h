/* This system's libstdc++ headers read against Haiku's C library, for the
 * Haiku check (haiku_check_toolchain.cmake). They were configured for glibc:
 * the few glibc facts they rely on are made Haiku's here. A compiler on Haiku
 * brings a libstdc++ made for Haiku and needs none of this. */
#define __GLIBC_PREREQ(major, minor) 0
#include <bits/c++config.h>
#undef _GLIBCXX_HAVE_AT_QUICK_EXIT
#undef _GLIBCXX_HAVE_QUICK_EXIT
#undef _GLIBCXX_HAVE_TLS
#undef _GLIBCXX_HAVE_LINUX_FUTEX
#include <locale.h>
typedef locale_t __locale_t;
