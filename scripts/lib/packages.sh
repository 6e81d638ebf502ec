# Installs the Debian packages a script needs when one is missing (as root);
# otherwise prints the exact apt-get line and stops.
need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq "${missing[@]}" >&2
}

# The packages every build of the project needs.
BASE_PACKAGES=(cmake make g++ libgtest-dev googletest libbenchmark-dev libz80ex-dev sdcc libcli11-dev)

# The settings window of vantrel-host (GTK 3) and its tests, which run under
# a virtual X server with pointer and key input from its test extension.
WINDOW_PACKAGES=(pkgconf libgtk-3-dev libxtst-dev xvfb xauth)

# Parallel jobs of a build and of a test run: VANTREL_JOBS when set, else one
# per processor.
build_jobs() { echo "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Options every configuration of the project takes: VANTREL_WERROR=ON in the
# environment (as .ci/run sets it) turns warnings into errors.
cmake_options() { echo "-DVANTREL_WERROR=${VANTREL_WERROR:-OFF}"; }
