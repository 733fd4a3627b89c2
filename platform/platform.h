// The one boundary between the program and the operating system.
//
// platform/win32 implements it with the Win32 API for the stub; platform/posix
// implements it for the native builds (the builder's `test` and `extract`
// commands and the unit tests), where tests can script answers and inject
// faults.  Everything above this header is plain C++.  It knows nothing of the
// layers above it: boxes, questions and progress of a run go through the
// engine's RunHost, which the user interface provides.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Files ---------------------------------------------------------------
// Paths and names are UTF-8; the platform gives them to the system in its
// own form (on Win32 wide characters, in the \\?\ form when long).
// Handles follow the classic Windows conventions: 0 means "no file" and
// kFileError is what a failed open or create returns.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = 0;
inline constexpr FileHandle kFileError = -1;
inline constexpr int32_t kIoError = -1;

enum SeekOrigin : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Opens for reading.  deny_write: other programs may not write the file while
// it is open (the archive); otherwise nobody is denied.
FileHandle PlatformOpenRead(const char* path, bool deny_write);
// Creates with normal attributes, truncating an existing file.
FileHandle PlatformCreate(const char* path);
// Creates a new file with normal attributes; kFileError when anything of
// that name exists (or the file cannot be made).
FileHandle PlatformCreateNew(const char* path);
// Puts the closed file `from` in place of `to` in one step, replacing a
// file there (never a folder); both in the same folder.  false when it
// could not be done: `from` and `to` are then as they were.
bool PlatformReplaceFile(const char* from, const char* to);
// Deletes a file; false when it could not be deleted.
bool PlatformDeleteFile(const char* path);
// Count read or written, or kIoError.
int32_t PlatformRead(FileHandle file, void* buffer, uint32_t count);
int32_t PlatformWrite(FileHandle file, const void* buffer, uint32_t count);
// New position from the start of the file, or kIoError.  Positions and
// offsets are 64-bit: archives and files may be larger than 4 GiB.
int64_t PlatformSeek(FileHandle file, int64_t offset, SeekOrigin origin);
// false when what was written to the file could not be completed (a system
// that writes behind may report a full disk only here).
bool PlatformClose(FileHandle file);

// Sets the DOS local date and time as creation, access and write time.
void PlatformSetFileTime(FileHandle file, uint16_t dos_date, uint16_t dos_time);

// ---- Folders and drives ---------------------------------------------------
inline constexpr uint32_t kAttributeDirectory = 0x10;
// True and its attribute word when something of that name exists (the one
// path named: no pattern is matched).
bool PlatformFindFile(const char* path, uint32_t* attributes);
// Long name of the file that a directory search for `path` reports.
bool PlatformFindFileName(const char* path, char* name, size_t capacity);
// True when the folder was created.
bool PlatformCreateDirectory(const char* path);
// Removes an empty folder; false when it holds anything or cannot be removed.
bool PlatformRemoveDirectory(const char* path);
// Drive type of a root such as "X:\": 0 and 1 mean no such drive.
unsigned PlatformDriveType(const char* root);
bool PlatformSetCurrentDirectory(const char* path);
// Length written, 0 on failure (or when it did not fit).
uint32_t PlatformGetCurrentDirectory(char* buffer, uint32_t capacity);
// `path` made absolute against the current folder, "." and ".." resolved
// as the system resolves them, into `out` (`out` may be `path`): its
// length, 0 on failure (or when it did not fit `capacity`).
uint32_t PlatformFullPath(const char* path, char* out, uint32_t capacity);

// ---- Memory ----------------------------------------------------------------
// Zero-filled blocks; nullptr when none can be had.
void* PlatformAlloc(size_t size);
void PlatformFree(void* block);

// ---- Text --------------------------------------------------------------------
// wsprintf-style formatting (%s, %d, %u, %08lx; pass unsigned long for %lx),
// always NUL-terminated and
// truncated to `capacity`.
void FormatText(char* out, size_t capacity, const char* format, ...);
// Names and texts are UTF-8 inside the program.  This takes `length` bytes
// of `text` in the system's ANSI code page (on POSIX: the script's
// code_page) into `out` as UTF-8 with a NUL, within `room` bytes; a byte
// with no character in the code page becomes what the system makes of it
// (on POSIX: what Windows makes of it, or U+FFFD).  The length written, or 0
// when it did not fit (or `length` is 0).
uint32_t PlatformAnsiToUtf8(const char* text, uint32_t length, char* out, uint32_t room);
// The same from the system's OEM code page, the one of names from DOS and
// Windows archivers (on POSIX: the script's name_code_page).
uint32_t PlatformOemToUtf8(const char* text, uint32_t length, char* out, uint32_t room);

// ---- The running program ------------------------------------------------------
// Milliseconds since some start (wrapping).
uint32_t PlatformTickCount();
// Shows a cursor from PlatformLoadCursor at once.
void PlatformSetCursor(void* cursor);

// ---- Environment ---------------------------------------------------------------
// The value of an environment variable into `buffer`: its length, 0 when it
// is not set or does not fit `capacity`.
uint32_t PlatformGetEnvironment(const char* name, char* buffer, uint32_t capacity);
// The Windows folder into `buffer`: its length, 0 on failure (or when it
// does not fit).
uint32_t PlatformWindowsFolder(char* buffer, uint32_t capacity);

// ---- Volumes (spanned sets) ---------------------------------------------------
// Volume label of a drive such as "A:" into `label` (32 bytes); false on failure.
bool PlatformVolumeLabel(const char* drive, char* label);

// ---- Process start-up -----------------------------------------------------------
// The ANSI code page of the system.
uint32_t PlatformAnsiCodePage();
// The system's version word: major version in the low byte, top bit set on
// platforms other than NT.
uint32_t PlatformVersion();
// Sets the system error mode (which failures the system reports in boxes).
void PlatformSetErrorMode(unsigned mode);
// Full path of the program's own file; length written, 0 on failure (also
// when it did not fit).
uint32_t PlatformModuleFileName(char* buffer, uint32_t capacity);
// The dialog font for the far-east code pages (character set 128, "Helv").
void* PlatformCreateFarEastFont();
enum PlatformCursor : int { kCursorArrow = 0, kCursorWait = 1 };
void* PlatformLoadCursor(PlatformCursor cursor);
// The shell library, loaded from the system folder only; nullptr when it
// cannot be had.
void* PlatformLoadShellLibrary();
void* PlatformGetProcedure(void* library, const char* name);
void PlatformFreeLibrary(void* library);
// First thing at process start: later library loads search the system
// folder only, where the system offers that.
void PlatformHardenLibrarySearch();
// The process's command line and module instance, and its end.
char* PlatformCommandLine();
void* PlatformModuleInstance();
[[noreturn]] void PlatformExitProcess(int code);
