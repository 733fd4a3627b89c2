// The platform on Win32: the calls the program makes to the system.
#include <windows.h>

#include <cstdarg>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle Opened(HANDLE file) { return reinterpret_cast<FileHandle>(file); }

// Room kept before a full path for the \\?\ or \\?\UNC prefix put there.
constexpr int kPrefixRoom = 8;
// The command line in UTF-8: three bytes at most for each UTF-16 unit.
constexpr int kCommandLineRoom = 3 * kWidePathRoom;

// The platform's own rooms for what it converts between UTF-8 and the
// system's wide characters, each filled by the calls below within its size.
struct WideRooms {
    // The wide forms of paths and of the texts the system gives.
    wchar_t scratch[kWidePathRoom];
    // A path made full, after the room for its prefix.
    wchar_t full_path[kPrefixRoom + kWidePathRoom];
    // The wide form of a second path, while the first is in the scratch.
    wchar_t second_path[kPrefixRoom + kWidePathRoom];
    // The process's command line (PlatformCommandLine).
    char command_line[kCommandLineRoom];
};
constinit WideRooms wide_rooms{};

}  // namespace

int ToWide(const char* text, wchar_t* out, int room, unsigned strict) {
    const int units = MultiByteToWideChar(CP_UTF8, strict, text, -1, out, room);
    if (units == 0) out[0] = 0;
    return units > 0 ? units - 1 : 0;
}

int ToUtf8(const wchar_t* text, char* out, int room) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, room, nullptr, nullptr);
    if (bytes == 0) out[0] = '\0';
    return bytes > 0 ? bytes - 1 : 0;
}

const wchar_t* WidePath(const char* path) {
    // A path is converted whole or not at all: a system that turns a
    // malformed byte into U+FFFD, or one that drops it, would create a name
    // the checks never saw.
    wchar_t* const scratch = wide_rooms.scratch;
    const int units = ToWide(path, scratch, kWidePathRoom, MB_ERR_INVALID_CHARS);
    if (units == 0 && path[0] != '\0') return nullptr;
    // Below this length every call takes the path as it is; the folder calls
    // stop at 248 characters.
    if (units < 240) return scratch;
    wchar_t* const full = wide_rooms.full_path + kPrefixRoom;
    const DWORD length = GetFullPathNameW(scratch, kWidePathRoom, full, nullptr);
    if (length == 0 || length >= kWidePathRoom) return nullptr;
    // C:\... becomes \\?\C:\..., a network path \\server\share becomes
    // \\?\UNC\server\share; one already in either \\?\ or \\.\ form stays.
    const bool network = full[0] == '\\' && full[1] == '\\';
    if (network && (full[2] == '?' || full[2] == '.')) return full;
    // The prefix goes into the room kept before the full path; a network
    // path's first backslash becomes the C of UNC.
    const wchar_t* const prefix = network ? L"\\\\?\\UNC" : L"\\\\?\\";
    const int prefix_length = network ? 7 : 4;
    wchar_t* const start = full + (network ? 1 : 0) - prefix_length;
    for (int i = 0; i < prefix_length; ++i) start[i] = prefix[i];
    return start;
}

// ---- Files -------------------------------------------------------------------------

FileHandle PlatformOpenRead(const char* path, bool deny_write) {
    const wchar_t* wide = WidePath(path);
    if (!wide) return kFileError;
    return Opened(CreateFileW(wide, GENERIC_READ, deny_write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

namespace {

FileHandle Create(const char* path, DWORD disposition) {
    const wchar_t* wide = WidePath(path);
    if (!wide) return kFileError;
    return Opened(CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

FileHandle PlatformCreate(const char* path) { return Create(path, CREATE_ALWAYS); }

FileHandle PlatformCreateNew(const char* path) { return Create(path, CREATE_NEW); }

bool PlatformReplaceFile(const char* from, const char* to) {
    const wchar_t* wide_to = WidePath(to);
    if (!wide_to) return false;
    wchar_t* const kept = wide_rooms.second_path;
    for (int i = 0; (kept[i] = wide_to[i]) != 0; ++i) {
    }
    const wchar_t* wide_from = WidePath(from);
    return wide_from && MoveFileExW(wide_from, kept, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool PlatformDeleteFile(const char* path) {
    const wchar_t* wide = WidePath(path);
    return wide && DeleteFileW(wide) != 0;
}

int32_t PlatformRead(FileHandle file, void* buffer, uint32_t count) {
    DWORD got = 0;
    return ReadFile(Handle(file), buffer, count, &got, nullptr) ? static_cast<int32_t>(got) : kIoError;
}

int32_t PlatformWrite(FileHandle file, const void* buffer, uint32_t count) {
    DWORD put = 0;
    return WriteFile(Handle(file), buffer, count, &put, nullptr) ? static_cast<int32_t>(put) : kIoError;
}

int64_t PlatformSeek(FileHandle file, int64_t offset, SeekOrigin origin) {
    // SetFilePointer with its high part, which every Windows has: a low part
    // of all ones is a failure only when the system says so.
    LONG high = static_cast<LONG>(offset >> 32);
    const DWORD low = SetFilePointer(Handle(file), static_cast<LONG>(offset), &high, static_cast<DWORD>(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return kIoError;
    return static_cast<int64_t>(uint64_t{static_cast<DWORD>(high)} << 32 | low);
}

bool PlatformClose(FileHandle file) { return CloseHandle(Handle(file)) != 0; }

void PlatformSetFileTime(FileHandle file, uint16_t dos_date, uint16_t dos_time) {
    FILETIME local;
    FILETIME utc;
    if (DosDateTimeToFileTime(dos_date, dos_time, &local) && LocalFileTimeToFileTime(&local, &utc)) {
        SetFileTime(Handle(file), &utc, &utc, &utc);
    }
}

// ---- Folders and drives -------------------------------------------------------------

namespace {

bool FindFirst(const char* path, WIN32_FIND_DATAW* found) {
    const wchar_t* wide = WidePath(path);
    if (!wide) return false;
    const HANDLE search = FindFirstFileW(wide, found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

}  // namespace

// The attributes of the one path named: a search would read the folder.
bool PlatformFindFile(const char* path, uint32_t* attributes) {
    const wchar_t* wide = WidePath(path);
    if (!wide) return false;
    const DWORD found = GetFileAttributesW(wide);
    if (found == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes) *attributes = found;
    return true;
}

bool PlatformFindFileName(const char* path, char* name, size_t capacity) {
    WIN32_FIND_DATAW found;
    return FindFirst(path, &found) && ToUtf8(found.cFileName, name, static_cast<int>(capacity)) != 0;
}

bool PlatformCreateDirectory(const char* path) {
    const wchar_t* wide = WidePath(path);
    return wide && CreateDirectoryW(wide, nullptr) != 0;
}

bool PlatformRemoveDirectory(const char* path) {
    const wchar_t* wide = WidePath(path);
    return wide && RemoveDirectoryW(wide) != 0;
}

unsigned PlatformDriveType(const char* root) { return GetDriveTypeA(root); }

bool PlatformSetCurrentDirectory(const char* path) {
    const wchar_t* wide = WidePath(path);
    return wide && SetCurrentDirectoryW(wide) != 0;
}

uint32_t PlatformGetCurrentDirectory(char* buffer, uint32_t capacity) {
    wchar_t* const scratch = wide_rooms.scratch;
    const DWORD length = GetCurrentDirectoryW(kWidePathRoom, scratch);
    if (length == 0 || length >= kWidePathRoom) return 0;
    return static_cast<uint32_t>(ToUtf8(scratch, buffer, static_cast<int>(capacity)));
}

uint32_t PlatformFullPath(const char* path, char* out, uint32_t capacity) {
    wchar_t* const scratch = wide_rooms.scratch;
    wchar_t* const full = wide_rooms.full_path;
    if (ToWide(path, scratch, kWidePathRoom) == 0) return 0;
    const DWORD length = GetFullPathNameW(scratch, kWidePathRoom, full, nullptr);
    if (length == 0 || length >= kWidePathRoom) return 0;
    return static_cast<uint32_t>(ToUtf8(full, out, static_cast<int>(capacity)));
}

// ---- Memory ------------------------------------------------------------------------------

void* PlatformAlloc(size_t size) { return LocalAlloc(LPTR, size); }

void PlatformFree(void* block) {
    if (block) LocalFree(block);
}

// ---- Text ---------------------------------------------------------------------------------

void FormatText(char* out, size_t capacity, const char* format, ...) {
    if (capacity == 0) return;
    // The system formatter writes at most 1024 characters and its NUL; the
    // result is then cut to the caller's room.
    char text[1025];
    va_list args;
    va_start(args, format);
    const int length = wvsprintfA(text, format, args);
    va_end(args);
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > 1024) n = 1024;
    if (n > capacity - 1) n = capacity - 1;
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    out[n] = '\0';
}

namespace {

uint32_t CodePageToUtf8(UINT code_page, const char* text, uint32_t length, char* out, uint32_t room) {
    wchar_t* const scratch = wide_rooms.scratch;
    const int units = MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), scratch, kWidePathRoom - 1);
    scratch[units] = 0;
    return static_cast<uint32_t>(ToUtf8(scratch, out, static_cast<int>(room)));
}

}  // namespace

uint32_t PlatformAnsiToUtf8(const char* text, uint32_t length, char* out, uint32_t room) {
    return CodePageToUtf8(CP_ACP, text, length, out, room);
}

uint32_t PlatformOemToUtf8(const char* text, uint32_t length, char* out, uint32_t room) {
    return CodePageToUtf8(CP_OEMCP, text, length, out, room);
}

// ---- The running program -----------------------------------------------------------------

uint32_t PlatformTickCount() { return GetTickCount(); }

void PlatformSetCursor(void* cursor) { SetCursor(static_cast<HCURSOR>(cursor)); }

// ---- Environment ------------------------------------------------------------------------------

uint32_t PlatformGetEnvironment(const char* name, char* buffer, uint32_t capacity) {
    // Names of any length the folder may give (%CommonProgramFiles(x86)%);
    // a longer one is no variable the system sets.
    wchar_t wide_name[260];
    if (ToWide(name, wide_name, 260) == 0) return 0;
    wchar_t* const scratch = wide_rooms.scratch;
    const DWORD length = GetEnvironmentVariableW(wide_name, scratch, kWidePathRoom);
    if (length == 0 || length >= kWidePathRoom) return 0;
    return static_cast<uint32_t>(ToUtf8(scratch, buffer, static_cast<int>(capacity)));
}

uint32_t PlatformWindowsFolder(char* buffer, uint32_t capacity) {
    wchar_t* const scratch = wide_rooms.scratch;
    const UINT length = GetWindowsDirectoryW(scratch, kWidePathRoom);
    if (length == 0 || length >= kWidePathRoom) return 0;
    return static_cast<uint32_t>(ToUtf8(scratch, buffer, static_cast<int>(capacity)));
}

// ---- Volumes --------------------------------------------------------------------------------

bool PlatformVolumeLabel(const char* drive, char* label) {
    char root[4] = {drive[0], ':', '\\', '\0'};
    return GetVolumeInformationA(root, label, 32, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

// ---- Process start-up -------------------------------------------------------------------------

uint32_t PlatformAnsiCodePage() { return GetACP(); }

uint32_t PlatformVersion() {
    // Newer systems report at most 6.2 to a program whose manifest names no
    // later one; the test only looks at the major version and the top bit.
    return GetVersion();
}

void PlatformSetErrorMode(unsigned mode) { SetErrorMode(mode); }

uint32_t PlatformModuleFileName(char* buffer, uint32_t capacity) {
    wchar_t* const scratch = wide_rooms.scratch;
    const DWORD length = GetModuleFileNameW(nullptr, scratch, kWidePathRoom);
    if (length == 0 || length >= kWidePathRoom) {
        if (capacity) buffer[0] = '\0';
        return 0;
    }
    return static_cast<uint32_t>(ToUtf8(scratch, buffer, static_cast<int>(capacity)));
}

void* PlatformCreateFarEastFont() {
    LOGFONTA font = {};
    font.lfHeight = 14;
    font.lfCharSet = SHIFTJIS_CHARSET;
    font.lfClipPrecision = CLIP_STROKE_PRECIS | CLIP_LH_ANGLES;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
    const char face[] = "Helv";
    for (unsigned i = 0; i < sizeof face; ++i) font.lfFaceName[i] = face[i];
    return CreateFontIndirectA(&font);
}

void* PlatformLoadCursor(PlatformCursor cursor) {
    return LoadCursorA(nullptr, cursor == kCursorWait ? IDC_WAIT : IDC_ARROW);
}

void PlatformHardenLibrarySearch() {
    // Where the system knows it, later loads search the system folder only.
    using SetDirectoriesProc = BOOL(WINAPI*)(DWORD);
    // The system's own library is loaded already: this only finds it.
    const HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (!kernel) return;
    const auto set_directories = reinterpret_cast<SetDirectoriesProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set_directories) set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* PlatformLoadShellLibrary() {
    // The full path in the system folder, never a copy that lies next to the
    // program or in the current folder.
    char path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const char name[] = "\\Shell32.dll";
    for (unsigned i = 0; i < sizeof name; ++i) path[length + i] = name[i];
    return LoadLibraryA(path);
}

void* PlatformGetProcedure(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void PlatformFreeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

char* PlatformCommandLine() {
    char* const line = wide_rooms.command_line;
    (void)ToUtf8(GetCommandLineW(), line, kCommandLineRoom);
    return line;
}

// The linker's name for the address the program is loaded at, which is its
// module handle.
extern "C" char image_base asm("__image_base__");

void* PlatformModuleInstance() { return &image_base; }

void PlatformExitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }
