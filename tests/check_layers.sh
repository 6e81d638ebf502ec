#!/bin/sh
# Holds the product's files to their layers, from the symbols each object file
# defines and the ones it takes from the others (nm):
# - the host file layer's files, bottom to top, and the controller's above
#   them: a file takes names only from a file below it (CONTRIBUTING.md, "The
#   layers of the code"); the one loop allowed is the controller's command
#   table (ch376) with its handlers, which take the table file's base steps
#   (posting a status, releasing the handles);
# - the files of every other library given (the plugin's, vantrel-host's):
#   none takes a name from a file that takes one from it.
#
#   check_layers.sh NM BRIDGE.a CONTROLLER.a PLUGIN.a [HOST.a ...]
set -eu
nm_tool="$1"
shift

# Bottom to top. A file of a library that is missing here fails the check, so
# that a new file gets its place.
LAYERS="
dos_time dos_paths dos_walk dos_open
dos_names dos_name_index dos_match
dos_context dos_aside dos_locks dos_files dos_examine dos_entry dos_named
ch376_directories ch376_disk ch376_stream ch376_entry ch376_variables ch376
"
# Files whose names any file of its library may take.
TABLE_FILE=ch376

for library in "$@"; do
    "$nm_tool" -A "$library" 2>/dev/null
done | awk -v layers="$LAYERS" -v table="$TABLE_FILE" '
# "library.a:file.cpp.o:address type name", the address blank for "U"
NF == 3 {
    split($1, place, ":")
    file = place[2]
    sub(/\.cpp\.o$/, "", file); sub(/\.o$/, "", file)
    if (file == "") next
    files[file] = 1
    if ($2 == "U") {
        taken[file, $3] = 1
    } else if ($2 ~ /^[TDBRVW]$/ && !($3 in owner)) {
        owner[$3] = file
    }
}
END {
    n = split(layers, order, /[ \n]+/)
    for (i = 1; i <= n; i++) if (order[i] != "") rank[order[i]] = i
    failed = 0
    for (key in taken) {
        split(key, pair, SUBSEP)
        from = pair[1]; name = pair[2]
        if (!(name in owner)) continue
        to = owner[name]
        if (to == from) continue
        edge[from, to] = 1
        if (!((from, to) in example)) example[from, to] = name
    }
    # Ranked files: every edge goes down, but a handler may take the steps
    # of the table file.
    for (f in files) {
        if ((f ~ /^(dos_|ch376)/) && !(f in rank)) {
            printf "%s has no layer: give it its place in tests/check_layers.sh and CONTRIBUTING.md\n", f
            failed = 1
        }
    }
    for (key in edge) {
        split(key, pair, SUBSEP)
        from = pair[1]; to = pair[2]
        if (!(from in rank) || !(to in rank)) continue
        if (to == table && from ~ /^ch376_/) continue
        if (rank[to] >= rank[from]) {
            printf "%s takes %s from %s, which is not below it\n", from, example[key], to
            failed = 1
        }
    }
    # Unranked files (the plugin, the host program): no loop, by reachability.
    for (f in files) if (!(f in rank)) plain[f] = 1
    for (a in plain) {
        delete seen; delete queue
        head = 1; tail = 0
        for (b in plain) if ((a, b) in edge) { queue[++tail] = b; seen[b] = 1 }
        while (head <= tail) {
            c = queue[head++]
            if (c == a) {
                printf "%s reaches itself through the files it takes names from\n", a
                failed = 1
                break
            }
            for (d in plain) if ((c, d) in edge && !(d in seen)) { seen[d] = 1; queue[++tail] = d }
        }
    }
    if (failed) exit 1
    count = 0; for (f in files) count++
    printf "%d files: every one takes names only from below it\n", count
}'
