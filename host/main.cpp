// vantrel-host: a stand-in for the emulator that hosts the Vantrel plugin. It
// loads the plugin, keeps its settings between runs, and gives it a Z80
// machine to serve, a raw port console, drive commands and its settings view.
#include "host/host_main.h"

int main(int argc, char** argv) {
    return host_main(argc, argv);
}
