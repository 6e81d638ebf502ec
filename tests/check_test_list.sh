#!/bin/sh
# Holds every test of a build to the way tests reach ctest (tests/CMakeLists.txt):
# - named: a parameterised case by its suite's name generator, never by its
#   position (a name that ends in "/" and a number);
# - labelled with its module;
# - limited in time.
#
#   check_test_list.sh CTEST BUILD_DIR
set -eu
ctest="$1"
build="$2"

names="$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')"
total="$(printf '%s\n' "$names" | grep -c .)"
failed=0

unnamed="$(printf '%s\n' "$names" | grep -E '/[0-9]+$' || true)"
if [ -n "$unnamed" ]; then
    echo "Cases named by their position: give their suite a name generator (tests/support/case_name.h):"
    printf '%s\n' "$unnamed" | sed 's/^/  /'
    failed=1
fi

# A test with no label matches no label pattern, so excluding every label
# leaves exactly the unlabelled tests.
unlabelled="$("$ctest" --test-dir "$build" -N -LE . | sed -n 's/^ *Test *#[0-9]*: //p')"
if [ -n "$unlabelled" ]; then
    echo "Tests without a module label (vantrel_discover_tests or vantrel_test_properties):"
    printf '%s\n' "$unlabelled" | sed 's/^/  /'
    failed=1
fi

# Each test lists its TIMEOUT property once when it has one.
limited="$("$ctest" --test-dir "$build" --show-only=json-v1 | grep -cE '"name" *: *"TIMEOUT"' || true)"
if [ "$limited" -ne "$total" ]; then
    echo "Only $limited of $total tests have a time limit (vantrel_discover_tests or vantrel_test_properties)"
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$total tests, each named, labelled and limited in time"
