// The session-script device: a headless stand-in for the screen, mouse and
// keyboard that replays what a respondent does, written one command a line in
// the tape's language (platform/tape/tape.h, which reads it into a Session).
// device.cpp carries it out on a virtual clock that moves only when the program
// waits or polls.
#pragma once

#include "platform/device.h"
#include "platform/tape/tape.h"

namespace script {

const device::Ops& device_from_file(const char* path);
// The snap, shot and last lines are not carried out: for a tool that replays a
// script for what the program did, where no picture was asked for.
void without_pictures();
const device::Ops& device_from_text(const char* text, const char* origin);

// For a device that begins with a script and goes on live (a run taken up
// again, platform/web/resume_device.cpp): every command has been carried out;
// and a key (or a break) is still to come, so that a key wait ends within the
// script.
bool used_up();
bool key_ahead();

}  // namespace script
