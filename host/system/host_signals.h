// The signals that end vantrel-host from outside (SIGINT from Ctrl-C,
// SIGTERM, SIGHUP) while a copy runs: they are held, so that the copy stops
// between two rounds and puts both sides back as they were, and the program
// then ends by the signal that came, as it would have at once.
#pragma once

// From now on the three signals only mark that they came (those that the
// program was started to ignore stay ignored).
void host_signals_hold();
// The signal that came since the hold began, or 0.
int host_signals_caught();
// Ends the hold: the signals act as before again. When one came during the
// hold, the program ends by it now (after standard output is flushed).
void host_signals_release();
