// Spanned sets: the rule by which a disk's volume label names its place in
// the set, and the names of the volume files.  The stub reads labels and
// opens volume files by these rules; the builder writes sets by them.
#pragma once

#include <cstddef>
#include <cstdint>

// What a label that names no volume of a set gives (also the number of the
// label "PKBACK# 65535", which therefore can never be asked for).
inline constexpr uint16_t kNoVolumeNumber = 0xFFFF;
// Room for a volume label: at most 31 characters and the NUL.
inline constexpr size_t kVolumeLabelRoom = 32;
// A set has at most this many volumes (numbers 1 to 65534).
inline constexpr uint32_t kMaxVolumes = 0xFFFE;

// The volume number that a label carries: "PKBACK#" (this case), then the
// first '.' or blank from the start of the label, then everything up to the
// first decimal digit passed over, then the run of digits, modulo 65536.
// kNoVolumeNumber when the label does not start with "PKBACK#", has no
// separator, or has no digit after it.
uint16_t VolumeNumberFromLabel(const char* label);

// The label the builder gives volume `number`: "PKBACK# 001", "PKBACK# 012".
void FormatVolumeLabel(char* out, size_t capacity, uint16_t number);

// Where the builder puts the label of each disk of a set, in the disk's
// folder: the file a Windows emulator reads as the label of a drive mapped
// to a folder, and the one `test` and `extract` read a disk's label from.
inline constexpr char kDiskLabelFile[] = ".windows-label";

// A file beside the program (a volume, or the archive of a program past
// 4 GiB): `program_path` with the text from the last '.' of its last
// component on replaced by `extension` (".EXE", ".ZIP", ".zip": four
// characters); a name without a '.' gets the extension appended.  false
// when the result and its NUL do not fit in `capacity`.
bool SiblingFileName(char* out, size_t capacity, const char* program_path, const char* extension);
