#pragma once
// SIGTERM and SIGINT end the program through Qt's normal quit path, so that
// what closes at the end of main (the data file's log written into it, the
// requests in flight ended) closes on a signal too. The signal handler only
// writes a byte to a pipe; the event loop reads it and quits.
namespace vantrel {

// Installs the handlers once, for the application object that exists now.
void quitOnTerminationSignals();

} // namespace vantrel
