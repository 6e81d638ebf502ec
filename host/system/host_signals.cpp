// Holding SIGINT, SIGTERM and SIGHUP: a handler that marks the signal, and
// the dispositions it replaced.
#include "host/system/host_signals.h"

#include <csignal>
#include <cstdio>
#include <iterator>

namespace {

constexpr int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_caught = 0;
struct sigaction g_previous[std::size(HELD_SIGNALS)];
bool g_holding = false;

void mark(int signal) {
    if (g_caught == 0) {
        g_caught = signal;
    }
}

} // namespace

void host_signals_hold() {
    if (g_holding) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = mark;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on: the copy looks at the mark between rounds.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(HELD_SIGNALS); ++i) {
        sigaction(HELD_SIGNALS[i], nullptr, &g_previous[i]);
        // A signal the program was started to ignore (nohup, a background
        // job) stays ignored.
        if (g_previous[i].sa_handler != SIG_IGN) {
            sigaction(HELD_SIGNALS[i], &action, nullptr);
        }
    }
    g_holding = true;
}

int host_signals_caught() {
    return g_caught;
}

void host_signals_release() {
    if (!g_holding) {
        return;
    }
    for (size_t i = 0; i < std::size(HELD_SIGNALS); ++i) {
        sigaction(HELD_SIGNALS[i], &g_previous[i], nullptr);
    }
    g_holding = false;
    int caught = g_caught;
    if (caught != 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        // The disposition that was there decides, as if the signal had come
        // now; an ignored signal stays ignored.
        std::raise(caught);
        g_caught = 0;
    }
}
