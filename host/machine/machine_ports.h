/* The two ports of vantrel-host's Z80 machine besides the board's, in the
 * subset of C that both C++ and the C of SDCC accept, so that the machine and
 * the Z80 examples' console read the same values: console output and exit,
 * both decoded on all 16 bits. */
#ifndef MACHINE_PORTS_H
#define MACHINE_PORTS_H

enum { MACHINE_CONSOLE_PORT = 0x00FF, MACHINE_EXIT_PORT = 0x00FE };

#endif
