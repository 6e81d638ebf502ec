// vantrel-host as a whole: what main runs.
#pragma once

// Runs the command the command line names on a plugin created with the saved
// settings, and saves them; the program's exit status.
int host_main(int argc, char** argv);
