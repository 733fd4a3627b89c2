#include "engine/extract_state.h"

#include "engine/program_state.h"

// Constant-initialised: the stub runs no static constructors.
constinit ExtractState extract_state{.volume_number = 1, .overwrite_all = 1};
constinit ProgramState program_state{};

void ResetEngineState() {
    extract_state = ExtractState{.volume_number = 1, .overwrite_all = 1};
    program_state = ProgramState{};
}
