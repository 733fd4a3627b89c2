#include "engine/extract_state.h"

#include "engine/program_state.h"

// Zero-filled, so that they take no room in the program's file; start-up
// sets the fields that start at another value (ResetEngineState).
constinit ExtractState extract_state_record{};
constinit ProgramState program_state_record{};

void ResetEngineState() {
    extract_state = ExtractState{.volume_number = 1, .overwrite_all = 1};
    program_state = ProgramState{};
}
