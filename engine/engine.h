// The extraction engine: one forward pass over the appended archive that
// turns local entries into folders and files.
//
// Every operation that can end a run hands back an Outcome (see
// format/result.h); an operation with a result that may also abort gives the
// result through an out-parameter, and the failing site records what kind of
// failure it was (engine/report.h).  The state lives in `extract_state`
// (engine/extract_state.h) and `program_state` (engine/program_state.h); the
// boxes and questions of a run go through its host (engine/run_host.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/extract_state.h"
#include "engine/program_state.h"
#include "engine/report.h"

// ---- Set-up and release ------------------------------------------------------
// The hooks of the two below when the caller has nothing to do there.
inline Outcome NoFileCheck() { return kContinue; }
inline void NothingBeforeTable() {}
// Readies the engine for runs, each part after those it needs: the run-time
// ZIP signatures and the CRC table (whatever reads or checks the archive uses
// them); then `check_file` (start-up opens and checks its own file
// there, before any buffer is held, so that the check's copy of the program
// image and the buffers never live at the same time); then the work buffers;
// then the message table, inflated through the SlideWindow.  Header corrupt
// when a buffer or the table cannot be had; whatever was had is left for
// ReleaseEngine.
Outcome PrepareEngine(Outcome (*check_file)() = NoFileCheck);
// Releases what PrepareEngine and the runs left, each part only when it
// exists, so it may follow any early end: the password (wiped), the work
// buffers, the archive and the output file; then `before_table` (start-up
// frees its text blocks there); then the message table.
void ReleaseEngine(void (*before_table)() = NothingBeforeTable);
// The built-in message table inflated through the SlideWindow (the work
// buffers must exist); header corrupt when it cannot be had.
Outcome LoadMessageTable();
// The same over any raw deflate stream (tests give it others).
Outcome LoadMessageTableFrom(const uint8_t* stream, uint32_t stream_size);

// ---- Work buffers -------------------------------------------------------------
// The SlideWindow (32776 bytes), InputBuffer and OutputBuffer (2068 bytes
// each), zero-filled.  false when any of them cannot be had; whatever was
// allocated stays recorded in extract_state and FreeWorkBuffers releases it.
bool AllocateWorkBuffers();
// Releases the three buffers (those that exist) and clears their pointers.
void FreeWorkBuffers();

// ---- Walker -----------------------------------------------------------------------
// Reads records from the current position of archive_file up to the end
// record.  The walk ends well only when the central directory lists exactly
// the local entries met (message 31 otherwise): a disk of a spanned set that
// lost a whole entry leaves no other trace.
Outcome WalkArchive();
// Called just after a local header signature.
Outcome ProcessLocalEntry();
// Called just after a central record signature.
Outcome SkipCentralEntry();
// Called just after the end record signature.
Outcome ReadEndRecord();

// ---- Entry input ----------------------------------------------------------------
// Site codes added to the read-error text.
enum ReadSite : int {
    READ_SITE_NAME = 1,
    READ_SITE_DATA = 2,
    READ_SITE_HEADER_AFTER_VOLUME = 3,
    READ_SITE_HEADER = 4,
    READ_SITE_CENTRAL = 6,
    READ_SITE_END_RECORD = 7,
    READ_SITE_SIGNATURE_AFTER_VOLUME = 8,
    READ_SITE_SIGNATURE = 9,
    READ_SITE_ENCRYPTION_HEADER = 14,
};

// Refills `into` with the next block of the current entry (at most `block`
// bytes, kBlockSize in a spanned set, never beyond compressed_left),
// decrypting it when the entry is encrypted.  *got is the count now in the
// buffer, 0 when nothing remains.
Outcome FillInput(uint32_t* got, uint8_t* into, uint32_t block);
// Reads exactly `length` (at most kMaxNameLength) bytes of a name into
// `buffer` and ends them with a NUL.
Outcome ReadName(uint16_t length, char* buffer);
// A seek to an absolute offset that must land exactly there; every absolute
// seek of the program goes through it.  An offset beyond the positions a
// seek reaches (2^63 and above), or a failed seek, is false.
bool SeekExactly(FileHandle file, uint64_t offset);

// ---- Destination paths ----------------------------------------------------------
// Copies a path (NUL-terminated, within the room of `to`).
void CopyPath(char* to, const char* from);
// The one join of a folder and a name: `folder`, a backslash unless it is
// empty or ends with a separator, and `name` without one leading separator
// (it lands in the folder).  false when the result and its NUL do not fit
// `room`; `out` then holds as much as fits.
bool JoinPath(char* out, size_t room, const char* folder, const char* name);
// Joins destination_folder and the name in entry_path, with backslashes
// only, and display_path becomes the same path.  A result longer than
// entry_path holds is refused (message 28) instead of being cut.
Outcome BuildEntryPath();
// Makes every missing folder above entry_path, as BuildEntryPath left it
// (for a directory entry, every folder of its name), and records those it
// made for RemoveMadeFolders.
Outcome MakeParentDirectories();
// After a run that ended early: removes the folders the run made, deepest
// first, each only while it is empty (one that holds anything stays, and so
// do those above it); folders that were there before are never touched.
// A run that makes more than the record holds leaves the rest.
void RemoveMadeFolders();
// Forgets the folders made (the start of a run).
void ForgetMadeFolders();
// Start of the last component of `path`.
const char* FileNamePart(const char* path);
char* FileNamePart(char* path);
// True when nothing of that name exists; stores kAttributeDirectory in
// *directory_out when it is a folder.
bool PathMissing(const char* path, uint32_t* directory_out = nullptr);
// Creates the folder; true when it was made (an existing folder is a
// failure).
[[nodiscard]] bool CreateFolder(const char* path);
// True when the drive named by the first character of `path` exists.
bool IsValidDrive(const char* path);
// Appends a backslash unless the path ends with a slash or a backslash.
// `capacity` is the room of `path`; nothing is appended when it is full.
void AddTrailingBackslash(char* path, size_t capacity = kPathRoom);
// Removes one trailing backslash, except from roots (C:\) and from paths
// ending in two backslashes.
void TrimTrailingBackslash(char* path);

// ---- Entry writer ------------------------------------------------------------------
// *go_ahead true: write the file; false: leave the entry.  Cancel aborts the
// run with ABORT_CANCEL.
Outcome ConfirmOverwrite(bool* go_ahead);
// Writes the entry's file and has it at entry_path only when it is whole and
// its CRC checked: over something there, it is written under a temporary
// name beside it and then put in place in one step.
Outcome ExtractEntry();
// Creates output_file: at entry_path when nothing is there, else a
// temporary file beside it, under a name nothing bears there
// (kTempNameAttempts names at most).
Outcome CreateOutputFile();
inline constexpr int kTempNameAttempts = 64;
// After a run that ended early: closes output_file and deletes the file it
// was writing, so that what was at its place stays untouched.
void DiscardOutputFile();
Outcome FlushOutput();
// FlushOutput's file-mode work on `block` (output_count bytes, a full block)
// instead of the OutputBuffer.
Outcome FlushBlock(const uint8_t* block);
// Passes n decoded bytes to the output (file mode) in whole 2048-byte
// blocks: as many as `source` holds go out in one write when the
// OutputBuffer is empty; the rest fills the OutputBuffer, which is flushed
// each time it holds a whole block.
Outcome AppendOutput(const uint8_t* source, uint32_t n);
// After a block is written: a short or failed write is a write error; then
// the poll lets the user stop the run (Yes to the abort question), when
// kPollInterval has passed since the last one or the block is the entry's
// last.
Outcome CheckWriteAndPoll(int32_t written, bool last = false);
void SetEntryTime();
// The DOS date and time words forced into their ranges.
uint16_t ClampDosTime(uint16_t dos_time);
uint16_t ClampDosDate(uint16_t dos_date);
void ShowUnzippingStatus();
// Room for the "Unzipping" text with a name of 255 characters.
inline constexpr size_t kUnzippingTextRoom = kComponentRoom + 64;
void FormatUnzippingText(char* text, size_t capacity = kUnzippingTextRoom);
// Percentage of the total size (TotalSize) that bytes_done makes, at most 100.
unsigned ProgressPercent();

// ---- Decompression -----------------------------------------------------------------
// Decodes the entry's raw deflate stream through the SlideWindow and
// FlushWindow.  A malformed or truncated stream is not an abort: what it
// decoded is written, and the CRC tells.  Once anything of the run has
// aborted, nothing more is written.
Outcome Inflate();
// Moves the first n bytes of the SlideWindow to the output.
Outcome FlushWindow(uint32_t n);

// ---- Decryption ----------------------------------------------------------------------
void InitKeys(const char* password);
// Wipes and frees the password held (ExtractState::password), and wipes the
// keys; before a new password replaces it and once no run needs it.
void ForgetPassword();
// Decrypts `count` bytes in place, advancing the keys by each plain byte.
void DecryptBlock(uint8_t* data, uint32_t count);
// Reads the 12-byte encryption header of an encrypted entry and checks the
// password held against it.  When none is held, or it does not fit, the
// host asks for another (saying which of the two it was) as long as the
// user gives one; Cancel stops the run (ABORT_CANCEL), and where nobody can
// be asked the run ends with message 5 or 6.
Outcome AcceptPassword();

// ---- Volumes ------------------------------------------------------------------------
// Closes archive_file, makes sure by its label that the disk in the
// program's drive is volume `number` (asking for it until it is, or until
// the user gives up: ABORT_FATAL without a box), and opens the volume's file
// (.EXE when `exe`, else .ZIP) as archive_file at its first byte.  A file
// that cannot be opened is header corrupt.
Outcome PromptForVolume(uint16_t number, int exe);
// The volume number that the label of `drive` ("A:") carries, or
// kNoVolumeNumber (format/volumes.h) when it cannot be read or names none.
uint16_t ReadVolumeNumber(const char* drive);

// ---- Run frame ------------------------------------------------------------------------
// One extraction run: zero the run's counters, position the archive at its
// first record, walk it, and after an abort delete the file that was being
// written (DiscardOutputFile) and remove the folders made for nothing
// (RemoveMadeFolders).  0 when the whole archive was walked, else ABORT_CANCEL or
// ABORT_FATAL; LastFailure() tells what kind of failure ended it, and where.
int RunExtraction();
