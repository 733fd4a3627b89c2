// The configuration block in the program's own initialised data.  The builder
// finds it by its signature and fills it in within the file, so the program
// must read the fields as they are in memory: the block is a writable global
// that nothing in the program writes, read through a volatile pointer so the
// compiler never replaces a field by the value written here.
#include "format/layout.h"

extern "C" {
__attribute__((used)) StubConfig ondrix_stub_config = {
    {'X', 'K', 'Q', 0x01, 's', 'f', 'x', 0x02},
};
}

// Out of line: a call is smaller than the volatile read at each use.
__attribute__((noinline)) const StubConfig& ActiveConfig() {
    StubConfig* volatile block = &ondrix_stub_config;
    return *block;
}
