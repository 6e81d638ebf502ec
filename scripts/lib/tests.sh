# What the test scripts share: configuring and building a folder, running its
# tests with ctest, and making sure that a test program run with a filter ran
# a test. Sourced after packages.sh.
#
# The ctest scripts (test, test-posix, test-sanitize, test-i386) pass every
# argument on to ctest (`scripts/test -R Names -L bridge`); what they build
# comes from the environment:
#   VANTREL_BUILD_DIR      the build folder, instead of the script's own
#   VANTREL_CMAKE_OPTIONS  further CMake options, separated by blanks, as in
#                          VANTREL_CMAKE_OPTIONS=-DVANTREL_64BIT_TIME=OFF
# beside VANTREL_JOBS and VANTREL_WERROR (packages.sh). A folder's cache keeps
# the options it was configured with.

# The build folder: VANTREL_BUILD_DIR, else the script's own ($1).
build_dir() { echo "${VANTREL_BUILD_DIR:-$1}"; }

# Configures the project with its tests in the folder $1 with the options
# that follow, then those of VANTREL_CMAKE_OPTIONS, and builds all of it.
configure_and_build() {
    local build="$1"
    shift
    local extra=()
    read -ra extra <<<"${VANTREL_CMAKE_OPTIONS:-}"
    cmake -S . -B "$build" "$(cmake_options)" -DVANTREL_TESTS=ON "$@" "${extra[@]}" >/dev/null
    cmake --build "$build" -j "$(build_jobs)"
}

# The ctest command over the folder $1, in the array CTEST_COMMAND, for the
# script to run with its arguments after it. A run that selects no test
# fails. Its JUnit report (CTEST_REPORT, in the folder) holds every test's
# output.
CTEST_REPORT=Testing/vantrel-results.xml
ctest_command() {
    CTEST_COMMAND=(ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$(build_jobs)"
        --output-junit "$CTEST_REPORT")
}

# After a ctest run in the folder $1: each test that skipped, with the
# reason it gave, which ctest's summary leaves out (GoogleTest prints it
# between its "Skipped" line and "[  SKIPPED ]"), from the run's JUnit
# report (ctest_command asks for it).
ctest_report_skips() {
    local report="$1/$CTEST_REPORT"
    [ -f "$report" ] || return 0
    awk '
        function unescaped(text) {
            gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
            gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
            return text
        }
        /<testcase / {
            name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
            skipped = /status="notrun"/; grab = 0; reason = ""
            next
        }
        skipped && /: Skipped$/ { grab = 1; next }
        skipped && grab && /^\[  SKIPPED \]/ { grab = 0; next }
        skipped && grab { reason = reason (reason == "" ? "" : " ") $0; next }
        skipped && /<\/testcase>/ {
            lines[++count] = "  " unescaped(name) ": " (reason == "" ? "(no reason given)" : unescaped(reason))
            skipped = 0
        }
        END {
            if (count > 0) {
                print "Skipped, and why:"
                for (i = 1; i <= count; i++) print lines[i]
            }
        }' "$report"
}

# Fails, naming the step $2, unless the GoogleTest output in the file $1
# reports a test that passed: GoogleTest itself passes a filter that matches
# nothing, or a run whose tests all skipped.
expect_tests_passed() {
    local passed
    passed="$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\..*$/\1/p' "$1" | tail -n 1)"
    if [ "${passed:-0}" -eq 0 ]; then
        echo "$2: no test ran and passed (see $1)" >&2
        return 1
    fi
}
