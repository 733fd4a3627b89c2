// The platform on Win32: the calls the program makes to the system.
#include <windows.h>

#include <cstdarg>

#include "platform/platform.h"

namespace {

HFILE Hfile(FileHandle file) { return static_cast<HFILE>(file); }
HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

}  // namespace

// ---- Files -------------------------------------------------------------------------

FileHandle PlatformOpenRead(const char* path, bool deny_write) {
    const HFILE file = _lopen(path, OF_READ | (deny_write ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE));
    return file == HFILE_ERROR ? kFileError : static_cast<FileHandle>(file);
}

FileHandle PlatformCreate(const char* path) {
    const HFILE file = _lcreat(path, 0);
    return file == HFILE_ERROR ? kFileError : static_cast<FileHandle>(file);
}

int32_t PlatformRead(FileHandle file, void* buffer, uint32_t count) {
    const UINT got = _lread(Hfile(file), buffer, count);
    return got == static_cast<UINT>(HFILE_ERROR) ? kIoError : static_cast<int32_t>(got);
}

int32_t PlatformWrite(FileHandle file, const void* buffer, uint32_t count) {
    const UINT put = _lwrite(Hfile(file), static_cast<LPCCH>(buffer), count);
    return put == static_cast<UINT>(HFILE_ERROR) ? kIoError : static_cast<int32_t>(put);
}

int32_t PlatformSeek(FileHandle file, int32_t offset, SeekOrigin origin) {
    const LONG at = _llseek(Hfile(file), offset, origin);
    return at == HFILE_ERROR ? kIoError : static_cast<int32_t>(at);
}

bool PlatformClose(FileHandle file) { return _lclose(Hfile(file)) != HFILE_ERROR; }

void PlatformSetFileTime(FileHandle file, uint16_t dos_date, uint16_t dos_time) {
    FILETIME local;
    FILETIME utc;
    if (DosDateTimeToFileTime(dos_date, dos_time, &local) && LocalFileTimeToFileTime(&local, &utc)) {
        SetFileTime(Handle(file), &utc, &utc, &utc);
    }
}

// ---- Folders and drives -------------------------------------------------------------

bool PlatformFindFile(const char* path, uint32_t* attributes) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    if (attributes) *attributes = found.dwFileAttributes;
    return true;
}

bool PlatformFindFileName(const char* path, char* name, size_t capacity) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    size_t length = 0;
    while (found.cFileName[length]) ++length;
    if (length + 1 > capacity) return false;
    for (size_t i = 0; i <= length; ++i) name[i] = found.cFileName[i];
    return true;
}

bool PlatformCreateDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

unsigned PlatformDriveType(const char* root) { return GetDriveTypeA(root); }

bool PlatformSetCurrentDirectory(const char* path) { return SetCurrentDirectoryA(path) != 0; }

uint32_t PlatformGetCurrentDirectory(char* buffer, uint32_t capacity) {
    const DWORD length = GetCurrentDirectoryA(capacity, buffer);
    return length < capacity ? length : 0;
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

void PlatformOemToAnsi(char* text, uint32_t count) { OemToCharBuffA(text, text, count); }

const char* PlatformCharNext(const char* text) { return CharNextA(text); }

uint32_t PlatformAnsiToUtf8(const char* text, uint32_t length, char* out, uint32_t room) {
    static wchar_t wide[32768];
    const int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, 32768);
    const int put = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, out, static_cast<int>(room) - 1,
                                                    nullptr, nullptr)
                              : 0;
    out[put] = '\0';
    return static_cast<uint32_t>(put);
}

// ---- The running program -----------------------------------------------------------------

void PlatformSetCursor(void* cursor) { SetCursor(static_cast<HCURSOR>(cursor)); }

// ---- Environment ------------------------------------------------------------------------------

uint32_t PlatformGetEnvironment(const char* name, char* buffer, uint32_t capacity) {
    return GetEnvironmentVariableA(name, buffer, capacity);
}

uint32_t PlatformWindowsFolder(char* buffer, uint32_t capacity) { return GetWindowsDirectoryA(buffer, capacity); }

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
    const DWORD length = GetModuleFileNameA(nullptr, buffer, capacity);
    if (length == 0 || length >= capacity) {
        if (capacity) buffer[0] = '\0';
        return 0;
    }
    return length;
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
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    const auto set_directories =
        reinterpret_cast<SetDirectoriesProc>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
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

char* PlatformCommandLine() { return GetCommandLineA(); }

void* PlatformModuleInstance() { return GetModuleHandleA(nullptr); }

void PlatformExitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }
