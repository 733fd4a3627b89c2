// Fuzz target over the bytes of an archive: the walker, the decoder and the
// writer extract into a scratch folder, and nothing may appear outside it.
// Every file and folder the engine creates is checked as it is made, at any
// depth: inside the destination, in valid UTF-8, no component a device name,
// and no file made twice (as Windows compares names) unless the user said
// Yes to overwriting it or chose to overwrite everything, and no component
// Windows would change (a trailing dot or blank) or refuse (a character it
// forbids, over 255 UTF-16 units): the engine refuses such names.  Each
// input runs three times: into a destination folder named without and with
// a final separator (the program never runs without one), from a working
// folder where nothing may appear either, and once more as a checking run
// that records what it makes, names compared as Windows compares them.
//
// An input is either an archive as it is, run with the defaults ("Overwrite
// files without prompting" checked, the right password), or "OFZ", a
// control block of kControlSize bytes and the archive: the user's answers
// (overwrite, password, a stop at some poll, the disk prompts) and a spanned
// set made from the archive (cut at chosen places, two volumes swapped, one
// volume missing, the disks' labels).  The same input always runs the same
// way.
//
// Runs under libFuzzer, or under tests/fuzz/replay_main.cpp over a corpus.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "builder/native_host.h"
#include "engine/engine.h"
#include "engine/finished_file_check.h"
#include "format/crc32.h"
#include "format/signatures.h"
#include "platform/platform.h"
#include "platform/posix/script.h"
#include "platform/posix/windows_names.h"

namespace {

namespace fs = std::filesystem;

struct FuzzPlace {
    fs::path root;  // scratch root: holds only the archive, dest, cwd and disks
    fs::path archive;
    fs::path destination;
    fs::path cwd;    // the working folder: relative paths would land here
    fs::path disks;  // the folders of a spanned set's disks
};

char message_buffer[kMessageBufferSize];
std::string scratch_root;

void RemoveScratch() {
    std::error_code ignored;
    fs::remove_all(scratch_root, ignored);
}
char right_password[] = "pw";
char wrong_password[] = "px";

const FuzzPlace& Place() {
    static const FuzzPlace place = [] {
        FuzzPlace p;
        char pattern[] = "/tmp/ondrix-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        p.root = pattern;
        scratch_root = pattern;
        std::atexit(RemoveScratch);
        p.archive = p.root / "archive.exe";
        p.destination = p.root / "dest";
        p.cwd = p.root / "cwd";
        p.disks = p.root / "disks";
        fs::create_directories(p.cwd);
        return p;
    }();
    return place;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "engine fuzz: %s\n", what.c_str());
    std::abort();
}

// ---- What the input asks for ------------------------------------------------

constexpr char kMagic[] = "OFZ";
constexpr size_t kMagicSize = 3;
constexpr size_t kControlSize = 13;
constexpr int kMaxVolumes = 4;
constexpr uint32_t kImageSize = 64;  // the program image before an .EXE set's archive
// The program image before a single file's archive: more than start-up's
// check reads before the end record (a ZIP64 archive's records there).
constexpr uint32_t kSingleImageSize = 96;

// The control block, byte by byte:
//   0  bit 0: ask before overwriting ("Overwrite files without prompting"
//      clear); bits 1-2: the password held: 0 and 3 the right one ("pw",
//      the seeds' password), 1 a wrong one, 2 none; bit 3: .EXE volumes
//   1  the answers to the overwrite questions, two bits each from the low
//      ones, in turn: 0 and 3 Yes, 1 No, 2 Cancel
//   2  the poll at which the user stops the run (1 the first); 0: none
//   3  bit 2: a spanned set; bits 0-1: the cuts (volumes less one); bits
//      3-4: k, volumes k and k+1 swapped (0: none); bits 5-6: k, volume k+1's
//      file missing (0: none)
//   4  the disk prompts' answers, two bits each, in turn: 0 OK with the
//      disk asked for, 1 OK with the next disk of the set in order, 2 OK
//      with the drive empty, 3 Cancel
//   5  the labels of disks 1-4, two bits each: 0 "PKBACK# 00n", 1 none,
//      2 the next disk's number, 3 "PKBACK#.n"
//   6-11 the three cuts, 16 bits each (little-endian), modulo the archive's
//      size plus one
//   12 the answers to the boxes of a missing disk or a wrong label, two bits
//      each, in turn: 0 Retry with the disk asked for, 1 Ignore, 2 Abort,
//      3 Retry as it is
struct Control {
    bool ask_overwrite = false;
    char* password = right_password;
    bool exe_volumes = false;
    uint8_t overwrite_answers = 0;
    uint32_t stop_at_poll = 0;
    bool spanned = false;
    int volumes = 1;
    int swapped = 0;
    int missing = 0;
    uint8_t prompt_answers = 0;
    uint8_t labels = 0;
    uint8_t label_answers = 0;
    size_t cuts[3] = {};
    // One file: the last end record whole in it, which start-up checks and
    // finds the directory by, as the builder places it (0: none).
    uint32_t end_record_offset = 0;
};

Control ReadControl(const uint8_t* c, size_t archive_size) {
    Control k;
    k.ask_overwrite = (c[0] & 1) != 0;
    const int password = (c[0] >> 1) & 3;
    k.password = password == 1 ? wrong_password : password == 2 ? nullptr : right_password;
    k.exe_volumes = (c[0] & 8) != 0;
    k.overwrite_answers = c[1];
    k.stop_at_poll = c[2];
    k.spanned = (c[3] & 4) != 0;
    k.volumes = (c[3] & 3) + 1;
    k.swapped = (c[3] >> 3) & 3;
    k.missing = (c[3] >> 5) & 3;
    k.prompt_answers = c[4];
    k.labels = c[5];
    k.label_answers = c[12];
    for (int i = 0; i < 3; ++i) {
        k.cuts[i] = (static_cast<size_t>(c[6 + 2 * i]) | static_cast<size_t>(c[7 + 2 * i]) << 8) % (archive_size + 1);
    }
    std::sort(k.cuts, k.cuts + (k.volumes - 1));
    return k;
}

// ---- What the run did -------------------------------------------------------

struct RunRecord {
    const Control* control = nullptr;
    bool discard = false;  // a checking run: names compared as Windows compares them
    fs::path destination;
    int inserted = 0;  // the disk in drive A: (0: none)
    int questions = 0;
    std::string said_yes_to;  // the last overwrite question when it was answered Yes
    int prompts = 0;          // disk prompts and label boxes
    int label_boxes = 0;
    uint32_t polls = 0;
    bool given_up = false;        // the user cancelled, gave up or stopped the run
    std::set<std::string> files;  // files made, folded as Windows folds them
};
RunRecord record;

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t follow = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + follow >= text.size()) return false;
        for (size_t j = 1; j <= follow; ++j) {
            const auto next = static_cast<unsigned char>(text[i + j]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((follow == 2 && code < 0x800) || (follow == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        i += follow + 1;
    }
    return true;
}

size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A name Windows takes for a device wherever it stands: the part before the
// first dot, without the blanks after it.
bool DeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsNoCase(base, device)) return true;
    }
    const std::string head = base.substr(0, 3);
    if (!EqualsNoCase(head, "COM") && !EqualsNoCase(head, "LPT")) return false;
    const std::string digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    // Superscript one, two and three.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A component Windows would change (a trailing dot or blank) or refuse (a
// character it forbids, over 255 UTF-16 units), or take for a device.  A
// single dot stands for the folder it is in.
void CheckComponent(const std::string& component, const char* made) {
    if (component == ".") return;
    const std::string where = std::string(": ") + made;
    if (DeviceName(component)) Fail("a device name" + where);
    for (const char c : component) {
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c)) {
            Fail("a character Windows refuses" + where);
        }
    }
    if (Utf16Units(component) > 255) Fail("a name over 255 UTF-16 units" + where);
    if (component.back() == '.' || component.back() == ' ') Fail("a name ending in a dot or blank" + where);
}

// A path the engine is about to create, resolved against the working
// folder, must lie inside the destination; a folder may also be the
// destination itself or one above it (the destination is made when it is
// missing).  What lies below the destination must be valid UTF-8, and each
// of its components one Windows makes as given.
void CheckCreated(const char* made, bool folder) {
    if (record.given_up) Fail(std::string("created after the user stopped the run: ") + made);
    std::string path = made;
    if (!ValidUtf8(path)) Fail("a path that is no UTF-8: " + path);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const fs::path resolved = (fs::current_path() / fs::path(path)).lexically_normal();
    const fs::path base = record.destination.lexically_normal();
    const auto [end, ignored] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    const bool below = end == base.end() && resolved != base;
    const auto [up, unused] = std::mismatch(resolved.begin(), resolved.end(), base.begin(), base.end());
    const bool above_or_same = up == resolved.end();
    if (!below && !(folder && above_or_same)) Fail("created outside the destination: " + std::string(made));
    if (!below) return;
    const std::string prefix = record.destination.string();
    if (path.compare(0, prefix.size(), prefix) != 0) Fail(std::string("not named from the destination: ") + made);
    size_t at = prefix.size();
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        const size_t next = std::min(path.find('/', at), path.size());
        if (next > at) CheckComponent(path.substr(at, next - at), made);
        at = next;
    }
}

// A file is made over one that is there (as Windows finds names) only when
// the user chose to overwrite every file or said Yes to this one.
void CheckOverwrite(const char* made) {
    const std::string folded = FoldPathAsWindows(made);
    // A name the host cannot hold (a component of over 255 bytes) is not there.
    std::error_code unreadable;
    const bool there = record.discard ? record.files.count(folded) != 0 : fs::exists(NativePath(made), unreadable);
    // A file over another is first tried where it goes (which fails, as
    // the name is taken) and then put there from its temporary file: both
    // follow the one Yes, which named the file.
    if (there && record.control->ask_overwrite && record.said_yes_to.find(made) == std::string::npos) {
        Fail(std::string("a file made over another without asking: ") + made);
    }
    record.files.insert(folded);
}

// ---- The user ---------------------------------------------------------------

int FirstNumber(const char* text) {
    while (*text && (*text < '0' || *text > '9')) ++text;
    return std::atoi(text);
}

void Insert(int disk) {
    record.inserted = disk >= 1 && disk <= record.control->volumes ? disk : 0;
    Script().disk_folder =
        record.inserted == 0 ? std::string() : (Place().disks / std::to_string(record.inserted)).string();
}

int GiveUp(int answer) {
    record.given_up = true;
    return answer;
}

int Answer(const char* text, unsigned style) {
    const Control& k = *record.control;
    switch (style & 0xF) {
        case kBoxYesNoCancel: {
            const int answer = (k.overwrite_answers >> (2 * (record.questions++ % 4))) & 3;
            record.said_yes_to = answer == 0 || answer == 3 ? text : "";
            if (answer == 1) return kAnswerNo;
            if (answer == 2) return GiveUp(kAnswerCancel);
            return kAnswerYes;
        }
        case kBoxOkCancel: {  // insert disk n
            if (++record.prompts > 24) return GiveUp(kAnswerCancel);
            const int answer = (k.prompt_answers >> (2 * ((record.prompts - 1) % 4))) & 3;
            if (answer == 3) return GiveUp(kAnswerCancel);
            Insert(answer == 0 ? FirstNumber(text) : answer == 1 ? record.inserted + 1 : 0);
            return kAnswerOk;
        }
        case kBoxAbortRetryIgnore: {  // no disk, or a disk without the set's label
            if (++record.prompts > 24) return GiveUp(kAnswerAbort);
            const int answer = (k.label_answers >> (2 * (record.label_boxes++ % 4))) & 3;
            if (answer == 2) return GiveUp(kAnswerAbort);
            if (answer == 0) Insert(FirstNumber(text));
            return answer == 1 ? kAnswerIgnore : kAnswerRetry;
        }
        default:
            return SafeAnswer(style);
    }
}

bool Label(const char* drive, char* label) {
    if ((drive[0] | 0x20) != 'a' || record.inserted == 0) return false;
    const int n = record.inserted;
    switch ((record.control->labels >> (2 * (n - 1))) & 3) {
        case 0:
            std::snprintf(label, 32, "PKBACK# %03d", n);
            break;
        case 1:
            label[0] = '\0';
            break;
        case 2:
            std::snprintf(label, 32, "PKBACK# %03d", n % record.control->volumes + 1);
            break;
        default:
            std::snprintf(label, 32, "PKBACK#.%d", n);
            break;
    }
    return true;
}

// ---- A run ------------------------------------------------------------------

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Drive A:'s disks, one folder each: SETUP.EXE (the program image, with the
// archive's first part after it in an .EXE set) and the volume files.
void WriteSet(const FuzzPlace& place, const Control& k, const uint8_t* archive, size_t size) {
    fs::remove_all(place.disks);
    size_t bounds[kMaxVolumes + 1] = {0};
    for (int i = 0; i < k.volumes - 1; ++i) bounds[i + 1] = k.cuts[i];
    bounds[k.volumes] = size;
    std::vector<std::vector<uint8_t>> parts;
    for (int i = 0; i < k.volumes; ++i) parts.emplace_back(archive + bounds[i], archive + bounds[i + 1]);
    if (k.swapped != 0 && k.swapped < k.volumes) {
        const auto at = static_cast<size_t>(k.swapped);
        std::swap(parts[at - 1], parts[at]);
    }
    const std::vector<uint8_t> image(kImageSize, 'M');
    for (int n = 1; n <= k.volumes; ++n) {
        const fs::path disk = place.disks / std::to_string(n);
        fs::create_directories(disk);
        std::vector<uint8_t> first = n == 1 ? image : std::vector<uint8_t>();
        const std::vector<uint8_t>& part = parts[static_cast<size_t>(n - 1)];
        if (n == 1) WriteFile(disk / "SETUP.EXE", image.data(), image.size());
        if (n == k.missing + 1 && k.missing != 0) continue;
        if (k.exe_volumes) {
            first.insert(first.end(), part.begin(), part.end());
            WriteFile(disk / "SETUP.EXE", first.data(), first.size());
        } else {
            WriteFile(disk / "SETUP.ZIP", part.data(), part.size());
        }
    }
}

void CheckNothingOutside(const FuzzPlace& place) {
    for (const auto& item : fs::directory_iterator(place.root)) {
        const fs::path p = item.path();
        if (p != place.archive && p != place.destination && p != place.cwd && p != place.disks) {
            Fail("created outside: " + p.string());
        }
    }
    if (!fs::is_empty(place.cwd)) Fail("created in the working folder");
    for (const fs::path& folder : {place.destination, place.cwd}) {
        if (!fs::exists(folder)) continue;
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            if (item.is_symlink()) Fail("symlink made: " + item.path().string());
        }
    }
}

void RunOnce(const FuzzPlace& place, const Control& k, bool final_separator, bool discard) {
    fs::remove_all(place.destination);
    for (const auto& item : fs::directory_iterator(place.cwd)) fs::remove_all(item.path());
    if (::chdir(place.cwd.c_str()) != 0) Fail("chdir");

    ResetEngineState();
    ResetScript();
    SetRunHost(&NativeRunHost());
    record = RunRecord{};
    record.control = &k;
    record.discard = discard;
    record.destination = place.destination;
    // Every output byte counts against a budget, so no input fills the disk.
    Script().write_budget = 4 << 20;
    Script().discard_output = discard;
    Script().fail_create = [](const char* path) {
        CheckCreated(path, false);
        CheckOverwrite(path);
        return false;
    };
    Script().fail_mkdir = [](const char* path) {
        CheckCreated(path, true);
        return false;
    };
    Script().on_box = [](const char* text, const char*, unsigned style) { return Answer(text, style); };
    Script().on_poll = [] {
        if (record.given_up) Fail("polled after the user stopped the run");
        if (++record.polls != record.control->stop_at_poll) return false;
        record.given_up = true;
        return true;
    };
    const int64_t baseline = PlatformBytesAllocated();
    program_state.message_buffer = message_buffer;
    if (PrepareEngine().aborted()) Fail("start-up");
    std::snprintf(program_state.destination_folder, kPathRoom, "%s%s", place.destination.c_str(),
                  final_separator ? "/" : "");
    // Held as the programs hold it, in a block that the release wipes and frees.
    if (k.password) {
        const size_t size = std::strlen(k.password) + 1;
        extract_state.password = static_cast<char*>(PlatformAlloc(size));
        if (!extract_state.password) Fail("password");
        std::memcpy(extract_state.password, k.password, size);
    }
    extract_state.overwrite_all = k.ask_overwrite ? 0 : 1;
    StubConfig config{};
    config.total_size = 1000;
    if (k.spanned) {
        std::snprintf(program_state.module_path, kPathRoom, "%s", "A:\\SETUP.EXE");
        Script().removable_drive = 'A';
        Script().volume_label = Label;
        Insert(1);
        config.archive_offset = kImageSize;
        config.option_flags = OPT_SPANNED | (k.exe_volumes ? uint32_t{OPT_EXE_VOLUMES} : 0u);
        extract_state.spanned = 1;
        extract_state.exe_volumes = k.exe_volumes ? 1 : 0;
        SetActiveConfigForTesting(config);
    } else {
        std::snprintf(program_state.module_path, kPathRoom, "%s", place.archive.c_str());
        config.archive_offset = kSingleImageSize;
        config.end_record_offset = k.end_record_offset;
        SetActiveConfigForTesting(config);
        extract_state.archive_file = PlatformOpenRead(place.archive.c_str(), true);
        if (extract_state.archive_file == kFileError) Fail("open");
    }

    // Start-up's check of the end record finds the directory (through the
    // ZIP64 end record and its locator where the end record says so), or
    // ends start-up with the file damaged: then there is no run.
    const int code = VerifyEndRecord().aborted() ? ABORT_FATAL : RunExtraction();
    if (code != ABORT_NONE && code != ABORT_CANCEL && code != ABORT_FATAL) Fail("bad run result");
    if (record.given_up && code == ABORT_NONE) Fail("the user stopped the run and it ended as done");
    if (extract_state.output_file != kNoFile) Fail("output file left open");
    // A file over another is written under a temporary name (~ and seven
    // hexadecimal digits, .tmp) and then put in place or, when the run ends
    // first, deleted: none is left.
    for (std::string path : Script().new_files) {
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::string name = fs::path(path).filename();
        if (name.size() == 12 && name[0] == '~' && name.ends_with(".tmp")) Fail("temporary file left: " + path);
    }
    if (extract_state.running != 0) Fail("still running");
    if (Script().closed_file_uses != 0) Fail("a closed file used");
    // ONDRIX_FUZZ_TRACE=1 tells what each run met, to see what a seed reaches.
    if (std::getenv("ONDRIX_FUZZ_TRACE")) {
        std::fprintf(stderr, "run: result %d, %zu files, %d questions, %d disk prompts, %u polls%s; boxes:", code,
                     record.files.size(), record.questions, record.prompts, record.polls,
                     record.given_up ? ", stopped by the user" : "");
        for (const ShownBox& box : Script().boxes) std::fprintf(stderr, " [%s]", box.text.c_str());
        std::fprintf(stderr, "\n");
    }

    ReleaseEngine();
    if (PlatformBytesAllocated() != baseline) Fail("memory left behind");
    CheckNothingOutside(place);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzPlace& place = Place();
    Control control;
    if (size >= kMagicSize + kControlSize && std::memcmp(data, kMagic, kMagicSize) == 0) {
        const uint8_t* c = data + kMagicSize;
        data += kMagicSize + kControlSize;
        size -= kMagicSize + kControlSize;
        control = ReadControl(c, size);
    }
    if (control.spanned) {
        WriteSet(place, control, data, size);
    } else {
        fs::remove_all(place.disks);
        std::vector<uint8_t> file(kSingleImageSize + size, 'M');
        if (size != 0) std::memcpy(file.data() + kSingleImageSize, data, size);
        WriteFile(place.archive, file.data(), file.size());
        const uint8_t end_signature[4] = {0x50, 0x4B, 0x05, 0x06};
        for (size_t at = size >= kEndRecordSize ? size - kEndRecordSize + 1 : 0; at-- > 0;) {
            if (std::memcmp(data + at, end_signature, 4) == 0) {
                control.end_record_offset = kSingleImageSize + static_cast<uint32_t>(at);
                break;
            }
        }
    }
    RunOnce(place, control, false, false);
    RunOnce(place, control, true, false);
    RunOnce(place, control, true, true);
    return 0;
}
