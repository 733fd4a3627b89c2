// The run's host in native builds: every box, poll and progress report goes
// to the POSIX platform's script (platform/posix/script.h), where the command
// line and the tests answer and record them.
#pragma once

#include "engine/run_host.h"

const RunHost& NativeRunHost();

// The answer a box gets when nobody is there to answer it: No at an overwrite
// question, Cancel or Abort wherever giving up is offered, OK otherwise.
int SafeAnswer(unsigned style);
