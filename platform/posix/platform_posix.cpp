// The platform on POSIX systems: ordinary files and folders, with every
// answer and fault scriptable.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/code_pages.h"
#include "platform/posix/script.h"
#include "platform/posix/windows_names.h"

namespace {

PlatformScript g_script;
int64_t g_allocated = 0;
int64_t g_peak = 0;

// Files opened for reading get a read-ahead block: the engine reads records
// of a few bytes and data in blocks of 2048.
constexpr uint32_t kReadAheadSize = 64 * 1024;
struct ReadAhead {
    std::vector<uint8_t> data;
    int64_t start = 0;    // file position of data[0]
    uint32_t pos = 0;     // next byte to deliver
    uint32_t length = 0;  // bytes valid in data
};
std::unordered_map<int, ReadAhead> g_read_ahead;

// Output files hold their blocks back until a larger piece is together.
constexpr size_t kWriteBehindSize = 256 * 1024;
struct WriteBehind {
    std::vector<uint8_t> data;
    bool discard;  // checking only: nothing goes to the system
    bool failed;   // a piece could not be written
};
std::unordered_map<int, WriteBehind> g_write_behind;
int64_t g_allocations = 0;

// Checking without writing keeps a record of what a run would have made, so
// that it fails where a real run would: a file where a folder was made, or
// anything below a file.  Names are compared as Windows compares them:
// letters of either case, and each component without its trailing dots and
// blanks.
std::unordered_map<std::string, bool> g_made;  // folded path -> is a folder

// Whether something lies at `folded` or a file lies above it.
const bool* MadeAt(const std::string& folded) {
    const auto it = g_made.find(folded);
    return it == g_made.end() ? nullptr : &it->second;
}

bool FileAbove(const std::string& folded) {
    for (size_t at = folded.find('/', 1); at != std::string::npos; at = folded.find('/', at + 1)) {
        const bool* made = MadeAt(folded.substr(0, at));
        if (made && !*made) return true;
    }
    return false;
}

// Records a file or folder made by a checking run; false where a real run
// would have failed.
bool RecordMade(const char* path, bool folder) {
    const std::string folded = FoldPathAsWindows(path);
    if (FileAbove(folded)) return false;
    const bool* made = MadeAt(folded);
    if (made && (*made || folder)) return false;  // over a folder, or a folder over anything
    g_made[folded] = folder;
    return true;
}

int Fd(FileHandle file) { return static_cast<int>(file) - 1; }
FileHandle Handle(int fd) { return fd < 0 ? kFileError : static_cast<FileHandle>(fd) + 1; }

}  // namespace

PlatformScript& Script() { return g_script; }

void ResetScript() {
    g_script = PlatformScript{};
    g_allocations = 0;
    g_made.clear();
}

namespace {

bool OnRemovableDrive(const char* path) {
    const char letter = g_script.removable_drive;
    return letter != 0 && (path[0] | 0x20) == (letter | 0x20) && path[1] == ':';
}

// A name in the disk's folder, found in either case when it is not there
// as given.
std::string OnDisk(const std::string& relative) {
    const std::string& folder = g_script.disk_folder;
    const std::string exact = folder + "/" + relative;
    struct stat st;
    if (relative.find('/') != std::string::npos || ::stat(exact.c_str(), &st) == 0) return exact;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* d = ::readdir(dir)) {
            if (::strcasecmp(d->d_name, relative.c_str()) == 0) {
                const std::string found = folder + "/" + d->d_name;
                ::closedir(dir);
                return found;
            }
        }
        ::closedir(dir);
    }
    return exact;
}

}  // namespace

std::string NativePath(const char* path) {
    const bool on_disk = OnRemovableDrive(path);
    if (on_disk) {
        // No disk in the drive: nothing can be found there.
        if (g_script.disk_folder.empty()) return std::string();
        path += 2;
        while (*path == '\\' || *path == '/') ++path;
    }
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return on_disk ? OnDisk(out) : out;
}

int64_t PlatformBytesAllocated() { return g_allocated; }
int64_t PlatformPeakBytesAllocated() { return g_peak; }
void ResetAllocationPeak() { g_peak = g_allocated; }

FileHandle PlatformOpenRead(const char* path, bool /*deny_write*/) {
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) g_read_ahead[fd] = ReadAhead{};
    return Handle(fd);
}

FileHandle PlatformCreate(const char* path) {
    if (g_script.fail_create && g_script.fail_create(path)) return kFileError;
    if (g_script.discard_output) {
        if (!RecordMade(path, false)) return kFileError;
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) g_write_behind[fd] = WriteBehind{{}, true, false};
        return Handle(fd);
    }
    const std::string native = NativePath(path);
    struct stat st;
    // Like the Windows call, creating over a folder fails.
    if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kFileError;
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) g_write_behind[fd] = WriteBehind{{}, false, false};
    return Handle(fd);
}

FileHandle PlatformCreateNew(const char* path) {
    if (g_script.fail_create && g_script.fail_create(path)) return kFileError;
    // Checking: nothing is made, only recorded, where the record has
    // nothing of that name and no file above it.
    const bool discard = g_script.discard_output;
    if (discard) {
        const std::string folded = FoldPathAsWindows(path);
        if (MadeAt(folded) || FileAbove(folded)) return kFileError;
        g_made[folded] = false;
    }
    const int fd = discard ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                           : ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        g_write_behind[fd] = WriteBehind{{}, discard, false};
        g_script.new_files.push_back(path);
    }
    return Handle(fd);
}

namespace {

void ForgetNewFile(const char* path) {
    auto& files = g_script.new_files;
    files.erase(std::remove(files.begin(), files.end(), std::string(path)), files.end());
}

}  // namespace

bool PlatformReplaceFile(const char* from, const char* to) {
    // The file made at `to` is the one the predicate is asked about.
    if (g_script.fail_create && g_script.fail_create(to)) return false;
    const bool done = g_script.discard_output ? RecordMade(to, false)
                                              : ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
    if (done) {
        ForgetNewFile(from);
        if (g_script.discard_output) g_made.erase(FoldPathAsWindows(from));
    }
    return done;
}

// A checking run made nothing: nothing on the disk is deleted, only the
// record.
bool PlatformDeleteFile(const char* path) {
    ForgetNewFile(path);
    if (g_script.discard_output) return g_made.erase(FoldPathAsWindows(path)) != 0;
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool PlatformRemoveDirectory(const char* path) {
    return !g_script.discard_output && ::rmdir(NativePath(path).c_str()) == 0;
}

namespace {

// Reads the file into `buffer` below the read-ahead, retrying short reads.
int32_t ReadFully(int fd, void* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return kIoError;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

}  // namespace

int32_t PlatformRead(FileHandle file, void* buffer, uint32_t count) {
    if (file == kNoFile || file == kFileError) {
        ++g_script.closed_file_uses;
        return kIoError;
    }
    if (g_script.max_read_chunk != 0 && count > g_script.max_read_chunk) count = g_script.max_read_chunk;
    if (g_script.read_budget >= 0 && count > g_script.read_budget) count = static_cast<uint32_t>(g_script.read_budget);
    const int fd = Fd(file);
    int32_t done;
    auto ahead = g_read_ahead.find(fd);
    if (ahead == g_read_ahead.end()) {
        done = ReadFully(fd, buffer, count);
    } else {
        // Archives are read in small pieces; serve them from a larger block.
        ReadAhead& r = ahead->second;
        uint32_t served = 0;
        while (served < count) {
            if (r.pos == r.length) {
                if (count - served >= kReadAheadSize) {
                    const int32_t got = ReadFully(fd, static_cast<char*>(buffer) + served, count - served);
                    if (got < 0) return served ? static_cast<int32_t>(served) : kIoError;
                    r.start += int64_t{r.length} + got;
                    r.pos = r.length = 0;
                    served += static_cast<uint32_t>(got);
                    break;
                }
                if (r.data.empty()) r.data.resize(kReadAheadSize);
                const int32_t got = ReadFully(fd, r.data.data(), kReadAheadSize);
                if (got < 0) return served ? static_cast<int32_t>(served) : kIoError;
                r.start += r.length;
                r.pos = 0;
                r.length = static_cast<uint32_t>(got);
                if (got == 0) break;
            }
            const uint32_t take = std::min(count - served, r.length - r.pos);
            std::memcpy(static_cast<char*>(buffer) + served, r.data.data() + r.pos, take);
            r.pos += take;
            served += take;
        }
        done = static_cast<int32_t>(served);
    }
    if (done > 0 && g_script.read_budget >= 0) g_script.read_budget -= done;
    return done;
}

namespace {

// The room a test leaves on the disk under the output files.
bool TakeDiskRoom(size_t count) {
    if (g_script.disk_room < 0) return true;
    if (static_cast<int64_t>(count) > g_script.disk_room) return false;
    g_script.disk_room -= static_cast<int64_t>(count);
    return true;
}

bool WriteFully(int fd, const uint8_t* data, size_t count) {
    while (count != 0) {
        const ssize_t put = ::write(fd, data, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// Writes out what an output file holds back.  A failure here comes after the
// engine was told its blocks were written; the close reports it.
void FlushWriteBehind(int fd, WriteBehind& w) {
    if (!w.discard && !w.failed && !TakeDiskRoom(w.data.size())) w.failed = true;
    if (!w.discard && !w.failed && !WriteFully(fd, w.data.data(), w.data.size())) w.failed = true;
    w.data.clear();
}

}  // namespace

int32_t PlatformWrite(FileHandle file, const void* buffer, uint32_t count) {
    if (g_script.write_budget >= 0 && count > g_script.write_budget)
        count = static_cast<uint32_t>(g_script.write_budget);
    const int fd = Fd(file);
    const auto* data = static_cast<const uint8_t*>(buffer);
    auto behind = g_write_behind.find(fd);
    if (behind != g_write_behind.end()) {
        // Output comes in blocks of 2048 bytes; the system gets larger ones.
        WriteBehind& w = behind->second;
        if (w.data.size() + count > kWriteBehindSize) {
            const bool ok = w.discard || (TakeDiskRoom(w.data.size()) && WriteFully(fd, w.data.data(), w.data.size()));
            w.data.clear();
            if (!ok) return kIoError;
        }
        if (!w.discard) {
            if (w.data.capacity() < kWriteBehindSize) w.data.reserve(kWriteBehindSize);
            w.data.insert(w.data.end(), data, data + count);
        }
    } else if (!WriteFully(fd, data, count)) {
        return kIoError;
    }
    if (g_script.write_budget >= 0) g_script.write_budget -= count;
    return static_cast<int32_t>(count);
}

int64_t PlatformSeek(FileHandle file, int64_t offset, SeekOrigin origin) {
    if (file == kNoFile || file == kFileError) {
        ++g_script.closed_file_uses;
        return kIoError;
    }
    static_assert(sizeof(off_t) == 8, "file positions are 64-bit");
    auto ahead = g_read_ahead.find(Fd(file));
    if (ahead != g_read_ahead.end()) {
        ReadAhead& r = ahead->second;
        if (origin != kSeekEnd) {
            // A position beyond the largest one fails, as the system's does.
            int64_t target = offset;
            if (origin == kSeekCur && __builtin_add_overflow(r.start + r.pos, offset, &target)) return kIoError;
            if (target < 0) return kIoError;
            if (target >= r.start && target <= r.start + r.length) {
                r.pos = static_cast<uint32_t>(target - r.start);
                return target;
            }
            offset = target;
            origin = kSeekSet;
        }
        r = ReadAhead{std::move(r.data)};
        const off_t pos = ::lseek(Fd(file), offset, origin == kSeekSet ? SEEK_SET : SEEK_END);
        if (pos < 0) return kIoError;
        r.start = pos;
        return pos;
    }
    const int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCur ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(Fd(file), offset, whence);
    return pos < 0 ? kIoError : pos;
}

bool PlatformClose(FileHandle file) {
    if (file == kNoFile || file == kFileError) {
        ++g_script.closed_file_uses;
        return false;
    }
    g_read_ahead.erase(Fd(file));
    bool complete = true;
    auto behind = g_write_behind.find(Fd(file));
    if (behind != g_write_behind.end()) {
        FlushWriteBehind(Fd(file), behind->second);
        complete = !behind->second.failed;
        g_write_behind.erase(behind);
    }
    return ::close(Fd(file)) == 0 && complete;
}

void PlatformSetFileTime(FileHandle file, uint16_t dos_date, uint16_t dos_time) {
    if (g_script.discard_output) return;
    // The bytes held back go first, or their write would move the time on;
    // a file they could not all reach keeps the time of that failure, so it
    // never looks whole.
    auto behind = g_write_behind.find(Fd(file));
    if (behind != g_write_behind.end()) {
        FlushWriteBehind(Fd(file), behind->second);
        if (behind->second.failed) return;
    }
    struct tm t = {};
    t.tm_year = 80 + (dos_date >> 9);
    t.tm_mon = ((dos_date >> 5) & 0xF) - 1;
    t.tm_mday = dos_date & 0x1F;
    t.tm_hour = dos_time >> 11;
    t.tm_min = (dos_time >> 5) & 0x3F;
    t.tm_sec = (dos_time & 0x1F) * 2;
    t.tm_isdst = -1;
    const struct tm asked = t;
    const time_t when = mktime(&t);
    // Like the system's conversion, a date that does not exist (31 February)
    // or a time out of range sets nothing: the file keeps the times it has.
    if (when == static_cast<time_t>(-1) || t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon ||
        t.tm_year != asked.tm_year || t.tm_min != asked.tm_min || t.tm_sec != asked.tm_sec) {
        return;
    }
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(Fd(file), times);
}

bool PlatformFindFile(const char* path, uint32_t* attributes) {
    ++g_script.lookups;
    if (g_script.discard_output) {
        const bool* made = MadeAt(FoldPathAsWindows(path));
        if (made && attributes) *attributes = *made ? kAttributeDirectory : 0x80;
        return made != nullptr;
    }
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0) return false;
    if (attributes) *attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : 0x80;
    return true;
}

bool PlatformFindFileName(const char* path, char* name, size_t capacity) {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0) return false;
    const char* last = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') last = p + 1;
    }
    const std::string reported = g_script.long_name ? g_script.long_name(path) : std::string();
    if (!reported.empty()) last = reported.c_str();
    if (std::strlen(last) + 1 > capacity) return false;
    std::strcpy(name, last);
    return true;
}

bool PlatformCreateDirectory(const char* path) {
    if (g_script.fail_mkdir && g_script.fail_mkdir(path)) return false;
    if (g_script.discard_output) return RecordMade(path, true);
    return ::mkdir(NativePath(path).c_str(), 0755) == 0;
}

unsigned PlatformDriveType(const char* root) {
    if (g_script.drive_type) return g_script.drive_type(root);
    return 1;
}

bool PlatformSetCurrentDirectory(const char* path) { return ::chdir(NativePath(path).c_str()) == 0; }

uint32_t PlatformGetCurrentDirectory(char* buffer, uint32_t capacity) {
    if (::getcwd(buffer, capacity) == nullptr) return 0;
    return static_cast<uint32_t>(std::strlen(buffer));
}

uint32_t PlatformFullPath(const char* path, char* out, uint32_t capacity) {
    std::string joined;
    if (path[0] != '/') {
        char folder[4096];
        if (::getcwd(folder, sizeof folder) == nullptr) return 0;
        joined.assign(folder);
        joined.push_back('/');
    }
    joined += path;
    // "." and ".." resolved by the name alone, as the system resolves them
    // on Windows (links are not followed).
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= joined.size()) {
        size_t end = joined.find('/', at);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part = std::string_view(joined).substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string full;
    for (const std::string_view part : parts) {
        full.push_back('/');
        full.append(part);
    }
    if (full.empty()) full.push_back('/');
    if (full.size() + 1 > capacity) return 0;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return static_cast<uint32_t>(full.size());
}

void* PlatformAlloc(size_t size) {
    // Tests can make one allocation fail: the n-th from when they asked.
    if (g_script.fail_allocation != 0 && ++g_allocations == g_script.fail_allocation) return nullptr;
    // A size header keeps the count of bytes in use, so tests can tell that
    // an abandoned run left nothing behind.
    auto* block = static_cast<size_t*>(std::calloc(1, size + 16));
    if (!block) return nullptr;
    block[0] = size;
    g_allocated += static_cast<int64_t>(size);
    if (g_allocated > g_peak) g_peak = g_allocated;
    return reinterpret_cast<char*>(block) + 16;
}

void PlatformFree(void* block) {
    if (!block) return;
    if (g_script.record_releases) g_script.released.push_back(block);
    auto* base = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    g_allocated -= static_cast<int64_t>(base[0]);
    std::free(base);
}

void FormatText(char* out, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, capacity, format, args);
    va_end(args);
}

uint32_t PlatformTickCount() { return g_script.tick += g_script.tick_step; }

namespace {

uint32_t ScriptCodePageToUtf8(uint32_t code_page, const char* text, uint32_t length, char* out, uint32_t room) {
    std::string converted;
    // Every code page maps the ASCII bytes to themselves; an unknown one is
    // taken as ASCII with anything else replaced.
    if (!CodePageToUtf8(code_page, std::string_view(text, length), &converted, true)) {
        converted.clear();
        for (uint32_t i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                converted += text[i];
            } else {
                converted += "\xEF\xBF\xBD";
            }
        }
    }
    if (length == 0 || converted.size() + 1 > room) {
        if (room != 0) out[0] = '\0';
        return 0;
    }
    std::memcpy(out, converted.c_str(), converted.size() + 1);
    return static_cast<uint32_t>(converted.size());
}

}  // namespace

uint32_t PlatformAnsiToUtf8(const char* text, uint32_t length, char* out, uint32_t room) {
    return ScriptCodePageToUtf8(g_script.code_page, text, length, out, room);
}

uint32_t PlatformOemToUtf8(const char* text, uint32_t length, char* out, uint32_t room) {
    return ScriptCodePageToUtf8(g_script.name_code_page, text, length, out, room);
}

void PlatformSetCursor(void* cursor) { g_script.wait_cursor = cursor == PlatformLoadCursor(kCursorWait) ? 1 : 0; }

namespace {

uint32_t CopyOut(const std::string& value, char* buffer, uint32_t capacity) {
    if (value.size() + 1 > capacity) return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<uint32_t>(value.size());
}

}  // namespace

uint32_t PlatformGetEnvironment(const char* name, char* buffer, uint32_t capacity) {
    const auto it = g_script.environment.find(name);
    return it == g_script.environment.end() ? 0 : CopyOut(it->second, buffer, capacity);
}

uint32_t PlatformWindowsFolder(char* buffer, uint32_t capacity) {
    return g_script.windows_folder.empty() ? 0 : CopyOut(g_script.windows_folder, buffer, capacity);
}

bool PlatformVolumeLabel(const char* drive, char* label) {
    if (g_script.volume_label) return g_script.volume_label(drive, label);
    if (!OnRemovableDrive(drive) || g_script.disk_folder.empty()) return false;
    struct stat st;
    if (::stat(g_script.disk_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    label[0] = '\0';
    if (g_script.disk_label_file.empty()) return true;
    if (FILE* file = std::fopen((g_script.disk_folder + "/" + g_script.disk_label_file).c_str(), "rb")) {
        // The first line, without the blanks and line ends after it.
        size_t length = std::fread(label, 1, 31, file);
        std::fclose(file);
        label[length] = '\0';
        if (char* end = std::strpbrk(label, "\r\n")) *end = '\0';
        length = std::strlen(label);
        while (length > 0 && label[length - 1] == ' ') label[--length] = '\0';
    }
    return true;
}

uint32_t PlatformAnsiCodePage() { return g_script.code_page; }

uint32_t PlatformVersion() { return g_script.windows_version; }

void PlatformSetErrorMode(unsigned mode) { g_script.error_mode = mode; }

uint32_t PlatformModuleFileName(char* buffer, uint32_t capacity) {
    const std::string& path = g_script.module_path;
    if (path.empty() || path.size() + 1 > capacity) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
}

void* PlatformCreateFarEastFont() {
    ++g_script.fonts_created;
    return &g_script.fonts_created;  // any non-null handle
}

void* PlatformLoadCursor(PlatformCursor cursor) {
    static int cursors[2];
    return &cursors[cursor == kCursorWait ? 1 : 0];
}

// There is no shell library here: the folder browser is a Windows feature.
// Tests may pretend to have one.
void* PlatformLoadShellLibrary() { return g_script.shell_library; }

void* PlatformGetProcedure(void*, const char*) { return nullptr; }

void PlatformFreeLibrary(void* library) {
    if (g_script.record_releases) g_script.released.push_back(library);
}

void PlatformHardenLibrarySearch() {}
