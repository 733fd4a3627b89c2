// The ZIP record signatures, assembled at run time from 'P' and a stored tail
// so that the stub's image holds none of them whole (a scan of the finished
// file for a local header must find the archive's first, not one in the
// code).  Each is kept with a NUL after it.
#pragma once

#include <cstdint>

extern uint8_t SIG_LOCAL_HEADER[5];
extern uint8_t SIG_CENTRAL_HEADER[5];
extern uint8_t SIG_END_RECORD[5];
extern uint8_t SIG_SPANNING[5];  // also the data descriptor's
extern uint8_t SIG_SPANNING_TEMP[5];
extern uint8_t SIG_ZIP64_END[5];
extern uint8_t SIG_ZIP64_LOCATOR[5];

// Fills in the seven; cheap, and may run any number of times.
void BuildZipSignatures();
