// The user interface's side of a run: boxes owned by the main dialog, the
// abort question, the status line and the meter.
#pragma once

#include "engine/run_host.h"

const RunHost& DialogRunHost();
