// Volume changes of a spanned set: the disk in the program's drive is
// checked by its label, and the volume's file, named like the program, is
// opened in place of the archive file.
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "format/volumes.h"

uint16_t ReadVolumeNumber(const char* drive) {
    char label[kVolumeLabelRoom] = {};
    if (!PlatformVolumeLabel(drive, label)) return kNoVolumeNumber;
    label[kVolumeLabelRoom - 1] = '\0';
    return VolumeNumberFromLabel(label);
}

Outcome PromptForVolume(uint16_t number, int exe) {
    ExtractState& s = extract_state;
    if (s.archive_file != kNoFile) {
        PlatformClose(s.archive_file);
        s.archive_file = kNoFile;
    }
    const char drive[3] = {program_state.module_path[0], ':', '\0'};
    char* buffer = MessageBuffer();
    for (;;) {
        uint16_t found = ReadVolumeNumber(drive);
        while (found == kNoVolumeNumber) {
            FormatText(buffer, kMessageBufferSize, GetMessageText(MSG_BAD_DISK_LABEL), static_cast<int>(number));
            const int answer = ShowOwnedBox(buffer, kBoxAbortRetryIgnore | kBoxIconQuestion);
            if (answer == kAnswerAbort) return AbortSilently();
            // Ignore takes the disk in the drive as the one asked for.
            found = answer == kAnswerIgnore ? number : ReadVolumeNumber(drive);
        }
        s.volume_number = found;
        if (found == number) break;
        FormatText(buffer, kMessageBufferSize, GetMessageText(MSG_INSERT_DISK), static_cast<int>(number), drive);
        if (!AskOkCancel(buffer)) return AbortSilently();
    }
    char* const name = s.volume_path;
    if (!SiblingFileName(name, sizeof s.volume_path, program_state.module_path, exe ? ".EXE" : ".ZIP")) {
        return HeaderCorrupt();
    }
    const FileHandle file = PlatformOpenRead(name, true);
    if (file == kFileError || file == kNoFile) return HeaderCorrupt();
    s.archive_file = file;
    return kContinue;
}

Outcome NextVolume() {
    return PromptForVolume(static_cast<uint16_t>(extract_state.volume_number + 1), extract_state.exe_volumes);
}
