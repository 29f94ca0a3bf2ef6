// The program as the stand-in PC runs it. The machine owns the process entry
// (platform/boot.cpp holds the real main, as SDL does with SDL_main): it
// switches the machine on, then hands over to the program's own main, which is
// built under the name below (run/main.cpp, compiled with -Dmain=qsurvey_main).
#pragma once

// The program's main, word for word: the command line as the operator typed
// it, the status as main returns it (an end through exit does not return).
// Call it once the device is in use (device::use) and, when wanted, the
// recording started (recorder::start); a tool that runs the real program under
// a device of its own, or a build whose entry is not main (a browser's), calls
// it in place of platform/boot.cpp. It is run once a process: the program's
// files and globals are not reset for a second run.
int qsurvey_main(int argc, char* argv[]);
