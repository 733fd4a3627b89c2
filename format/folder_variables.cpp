#include "format/folder_variables.h"

#include "format/layout.h"

uint32_t ExpandFolderVariables(const char* folder, char* out, uint32_t room, FolderVariableLookup lookup) {
    if (room == 0) return 0;
    uint32_t used = 0;
    const char* p = folder;
    while (*p != '\0') {
        // The text to copy as written: one character, or a whole "%NAME%"
        // whose variable is not set, or the rest of the folder after a '%'
        // that no '%' closes.
        const char* copy_end = p + 1;
        if (*p == '%') {
            const char* close = p + 1;
            while (*close != '\0' && *close != '%') ++close;
            const uint32_t name_length = static_cast<uint32_t>(close - p - 1);
            copy_end = *close == '%' ? close + 1 : close;
            // A name longer than any folder the Preamble holds is no name.
            char name[kFolderRoom];
            if (*close == '%' && name_length > 0 && name_length < kFolderRoom) {
                for (uint32_t i = 0; i < name_length; ++i) name[i] = p[1 + i];
                name[name_length] = '\0';
                // The value goes straight into place; 0: not set (or not
                // fitting what is left, and then kept as written too).
                const uint32_t value_length = lookup(name, out + used, room - used);
                if (value_length != 0 && value_length < room - used) {
                    used += value_length;
                    p = copy_end;
                    continue;
                }
            }
        }
        for (; p < copy_end; ++p) {
            if (used + 1 >= room) {
                out[0] = '\0';
                return 0;
            }
            out[used++] = *p;
        }
    }
    out[used] = '\0';
    return used;
}
