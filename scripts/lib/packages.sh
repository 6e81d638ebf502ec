# What a script needs, looked for by trying it: a command by its name on the
# path, a library as the build looks for it (CMake's find_package, find_path
# and find_library, pkg-config) in a small probe project, a compiler mode by
# compiling with it. `need REQUIREMENT...` returns when all are there. When
# something is missing: on Debian, as root, it installs the Debian packages
# that hold it; on Debian otherwise it prints the apt-get line to run; on any
# other system it names what is missing and how it was looked for, and stops.

# Each requirement: what messages call it, and the Debian packages that hold
# it. How each is looked for is in need_probe below.
declare -A NEED_WORDS=(
    [cmake]="CMake 3.25 or later (the command cmake)"
    [make]="make"
    [ninja]="Ninja (the command ninja)"
    [c++]="a C and C++20 compiler (the commands cc and c++; gcc 12 or clang 14)"
    [gtest]="GoogleTest (CMake's find_package(GTest))"
    [gtest-source]="GoogleTest's sources in /usr/src/googletest (built for i386 there)"
    [benchmark]="Google Benchmark (CMake's find_package(benchmark))"
    [cli11]="CLI11 (CMake's find_package(CLI11))"
    [z80ex]="the z80ex library (z80ex/z80ex.h and libz80ex)"
    [sdcc]="SDCC (the commands sdcc, sdasz80 and makebin)"
    [gtk]="GTK 3 (pkg-config gtk+-3.0)"
    [xtst]="the X test extension's library (pkg-config xtst x11)"
    [xvfb]="a virtual X server (the commands xvfb-run, Xvfb and xauth)"
    [multilib]="32-bit x86 C++ for the compiler (c++ -m32)"
    [clang-14]="clang 14 (the commands clang-14 and clang++-14)"
    [fuzzer]="clang 14's libFuzzer and sanitizer runtimes (clang++-14 -fsanitize=fuzzer)"
    [clang-format-14]="clang-format 14 (the command clang-format-14)"
    [git]="git"
    [valgrind]="Valgrind (the command valgrind)"
    [binutils]="binutils (the commands nm and c++filt)"
    [lld-14]="LLVM's linker (the command ld.lld-14)"
    [llvm-14]="LLVM 14's tools (the commands llvm-profdata-14 and llvm-cov-14)"
)
declare -A NEED_DEBIAN=(
    [cmake]="cmake" [make]="make" [ninja]="ninja-build" [c++]="g++"
    [gtest]="libgtest-dev" [gtest-source]="googletest" [benchmark]="libbenchmark-dev"
    [cli11]="libcli11-dev" [z80ex]="libz80ex-dev" [sdcc]="sdcc"
    [gtk]="libgtk-3-dev pkgconf" [xtst]="libxtst-dev pkgconf" [xvfb]="xvfb xauth"
    [multilib]="g++-multilib" [clang-14]="clang-14" [fuzzer]="libclang-rt-14-dev"
    [clang-format-14]="clang-format-14" [git]="git" [valgrind]="valgrind"
    [binutils]="binutils" [lld-14]="lld-14" [llvm-14]="llvm-14"
)

# What vantrel-host, the plugin and the Z80 examples need: all that
# scripts/run builds.
PROGRAM_NEEDS=(cmake make c++ cli11 z80ex sdcc)
# Every build of the project with its tests.
BASE_NEEDS=("${PROGRAM_NEEDS[@]}" gtest)
# The settings window of vantrel-host (GTK 3) and its tests, which run under
# a virtual X server with pointer and key input from its test extension.
WINDOW_NEEDS=(gtk xtst xvfb)

# The requirements looked for by the probe project, and its lines for each:
# it writes "found NAME" for each one it finds.
declare -A NEED_CMAKE=(
    [gtest]='find_package(GTest QUIET)
if(GTest_FOUND)
  file(APPEND ${out} "found gtest\n")
endif()'
    [benchmark]='find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(APPEND ${out} "found benchmark\n")
endif()'
    [cli11]='find_package(CLI11 CONFIG QUIET)
if(CLI11_FOUND)
  file(APPEND ${out} "found cli11\n")
endif()'
    [z80ex]='find_path(Z80EX_INCLUDE_DIR z80ex/z80ex.h)
find_library(Z80EX_LIBRARY z80ex)
if(Z80EX_INCLUDE_DIR AND Z80EX_LIBRARY)
  file(APPEND ${out} "found z80ex\n")
endif()'
    [gtk]='find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(GTK3 QUIET gtk+-3.0)
endif()
if(GTK3_FOUND)
  file(APPEND ${out} "found gtk\n")
endif()'
    [xtst]='find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(XTST QUIET xtst x11)
endif()
if(XTST_FOUND)
  file(APPEND ${out} "found xtst\n")
endif()'
)

# Whether a requirement that is no library is there, by trying it.
need_probe() {
    case "$1" in
    cmake | make | ninja | git | valgrind | clang-format-14 | lld-14)
        local command="$1"
        [ "$1" = lld-14 ] && command=ld.lld-14
        command -v "$command" >/dev/null
        ;;
    c++) command -v cc >/dev/null && command -v c++ >/dev/null ;;
    sdcc) command -v sdcc >/dev/null && command -v sdasz80 >/dev/null && command -v makebin >/dev/null ;;
    xvfb) command -v xvfb-run >/dev/null && command -v Xvfb >/dev/null && command -v xauth >/dev/null ;;
    clang-14) command -v clang-14 >/dev/null && command -v clang++-14 >/dev/null ;;
    binutils) command -v nm >/dev/null && command -v c++filt >/dev/null ;;
    llvm-14) command -v llvm-profdata-14 >/dev/null && command -v llvm-cov-14 >/dev/null ;;
    gtest-source) [ -f /usr/src/googletest/CMakeLists.txt ] ;;
    multilib)
        command -v c++ >/dev/null &&
            printf '#include <string>\nint main() { return static_cast<int>(std::string("a").size()) - 1; }\n' |
            c++ -m32 -std=c++20 -x c++ - -o /dev/null >/dev/null 2>&1
        ;;
    fuzzer)
        command -v clang++-14 >/dev/null &&
            printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' |
            clang++-14 -fsanitize=fuzzer,address -x c++ - -o /dev/null >/dev/null 2>&1
        ;;
    *)
        echo "scripts/lib/packages.sh: no probe for '$1'" >&2
        return 2
        ;;
    esac
}

# The libraries among the requirements that the probe project finds, one a
# line; nothing when CMake or a compiler is missing.
need_probe_libraries() {
    need_probe cmake && need_probe c++ || return 0
    local probe
    probe="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-probe.XXXXXX")"
    {
        echo 'cmake_minimum_required(VERSION 3.25)'
        echo 'project(vantrel_probe LANGUAGES C CXX)'
        echo 'set(out ${CMAKE_BINARY_DIR}/found.txt)'
        echo 'file(WRITE ${out} "")'
        local requirement
        for requirement in "$@"; do
            echo "${NEED_CMAKE[$requirement]}"
        done
    } >"$probe/CMakeLists.txt"
    cmake -S "$probe" -B "$probe/build" >/dev/null 2>&1 || true
    sed -n 's/^found //p' "$probe/build/found.txt" 2>/dev/null || true
    rm -rf "$probe"
}

on_debian() {
    [ -f /etc/debian_version ] && command -v apt-get >/dev/null
}

need() {
    local missing=()
    local libraries=()
    local requirement
    for requirement in "$@"; do
        if [ -n "${NEED_CMAKE[$requirement]+set}" ]; then
            libraries+=("$requirement")
        elif ! need_probe "$requirement"; then
            missing+=("$requirement")
        fi
    done
    if [ ${#libraries[@]} -ne 0 ]; then
        local found
        found="$(need_probe_libraries "${libraries[@]}")"
        for requirement in "${libraries[@]}"; do
            if ! grep -qxF "$requirement" <<<"$found"; then
                missing+=("$requirement")
            fi
        done
    fi
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    local packages=()
    local each=()
    for requirement in "${missing[@]}"; do
        read -ra each <<<"${NEED_DEBIAN[$requirement]}"
        packages+=("${each[@]}")
    done
    if on_debian && [ "$(id -u)" -eq 0 ]; then
        echo "installing ${packages[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2
        apt-get install -y -qq "${packages[@]}" >&2
        return 0
    fi
    echo "missing:" >&2
    for requirement in "${missing[@]}"; do
        echo "  ${NEED_WORDS[$requirement]}" >&2
    done
    if on_debian; then
        echo "install them with:" >&2
        echo "  sudo apt-get install -y ${packages[*]}" >&2
    else
        echo "install them with your system's packages (README.md, \"Building without" \
            "Debian's scripts\", names each); a library is looked for as CMake finds it, so" \
            "one of your own is found through CMAKE_PREFIX_PATH" >&2
    fi
    exit 1
}

# Parallel jobs of a build and of a test run: VANTREL_JOBS when set, else one
# per processor.
build_jobs() { echo "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Options every configuration of the project takes: VANTREL_WERROR=ON in the
# environment (as .ci/run sets it) turns warnings into errors.
cmake_options() { echo "-DVANTREL_WERROR=${VANTREL_WERROR:-OFF}"; }
