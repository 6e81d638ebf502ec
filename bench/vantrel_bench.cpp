// vantrel-bench: the built plugin driven through its exported entry points as
// a host drives it, each path measured beside the host operation it stands
// for and beside the least that any board could do for it (bench_rounds.h
// says how):
//
//   bench_ports.cpp     a foreign port; the command-port poll, a command
//                       write, CMD_GET_STATUS; the data-port bytes of a
//                       stream, read and written
//   bench_streams.cpp   16 MiB through the byte stream, read and written
//   bench_names.cpp     listings of 10,000 entries, opening and closing by
//                       name, names that are no exact host name in
//                       directories of 100 and of 100,000 entries
//   bench_copies.cpp    the host program's get and put of 256 MiB
//   bench_emulated.cpp  what the chip costs the emulated computer
//
// The program exits with 1 when a benchmark stopped with an error, and when
// no benchmark ran at all (a filter that matches none).
#include "bench/bench_rounds.h"

#include <cstdio>

bench_plugin g_plugin;
bench_plugin g_empty;
bench_plugin g_floor;
bench_drive g_drive;

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::string message;
    if (!bench_load_plugin(&g_plugin, &message) || !bench_load_empty_plugin(&g_empty, &message) ||
        !bench_load_floor_plugin(&g_floor, &message)) {
        std::fprintf(stderr, "vantrel-bench: %s\n", message.c_str());
        return 1;
    }
    if (!bench_make_drive(&g_drive, &message)) {
        std::fprintf(stderr, "vantrel-bench: %s\n", message.c_str());
        bench_remove_drive(g_drive);
        return 1;
    }
    size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_remove_drive(g_drive);
    if (ran == 0) {
        std::fprintf(stderr, "vantrel-bench: no benchmark ran\n");
        return 1;
    }
    if (bench_failed()) {
        std::fprintf(stderr, "vantrel-bench: a benchmark stopped with an error\n");
        return 1;
    }
    return 0;
}
