// The scriptable side of the POSIX platform.  The builder's `test` and
// `extract` commands install answers that print to the terminal; unit tests
// install answers and faults of their own and read what was shown.  The
// run's host over this script (builder/native_host.h) passes boxes, polls and
// progress to the callbacks here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ShownBox {
    std::string text;
    std::string title;
    unsigned style;
    int answer;
    const void* owner;
};

struct PlatformScript {
    // Answers a box; when unset the safe answer is given (SafeAnswer in
    // builder/native_host.h).
    std::function<int(const char* text, const char* title, unsigned style)> on_box;
    // Called at each poll of a run; true stops the run.
    std::function<bool()> on_poll;
    // The tick count: each reading moves it on by tick_step milliseconds
    // (by default more than a poll's and the meter's interval, so that every
    // block written polls and every 64 KiB move the meter).
    uint32_t tick = 0;
    uint32_t tick_step = 32;
    // Progress of a run: meter position and status text.
    std::function<void(unsigned percent)> on_meter;
    std::function<void(const char* text)> on_status;
    // Stands for the main dialog: runs when start-up gets that far, and its
    // result is the exit status (unset: closed at once, 0).
    std::function<int()> on_dialog;
    // The password prompt during a run, told the message (wrong or missing
    // password): answers as RunHost::ask_password does (engine/run_host.h),
    // having set ExtractState::password when it gives one.  Unset: nobody
    // can be asked.
    std::function<int(int message)> on_password;

    // Faults.  A path predicate makes the create or mkdir of that path fail
    // (and sees every path created).
    std::function<bool(const char* path)> fail_create;
    std::function<bool(const char* path)> fail_mkdir;
    int64_t write_budget = -1;  // bytes output files may still take; -1: unlimited
    int64_t read_budget = -1;   // bytes reads may still return; -1: unlimited
    // Bytes the disk under the output files may still take (a full disk):
    // the system's writes past it fail, so a file that is held back fails
    // only when it is written out at its close.  -1: unlimited.
    int64_t disk_room = -1;
    uint32_t max_read_chunk = 0;                           // reads return at most this many bytes; 0: no limit
    std::function<unsigned(const char* root)> drive_type;  // default: no drives on POSIX
    // A removable drive for spanned sets: the program's paths on drive
    // `removable_drive` (a letter; 0: none) lead into `disk_folder`, the
    // folder of the disk now in the drive (empty: no disk), where the last
    // component is matched in either case, as on a FAT disk.  The disk's
    // label is the first line of the file named disk_label_file at the
    // folder's root (no such file, or no name given: a disk without a
    // label); spanned sets name it as format/volumes.h says.
    char removable_drive = 0;
    std::string disk_folder;
    std::string disk_label_file;
    // Overrides the label of any drive when set.
    std::function<bool(const char* drive, char* label)> volume_label;
    // Reads, seeks and closes of a handle that is no open file (a fault of
    // the engine: it went on with a file it had closed).
    int closed_file_uses = 0;
    // Checking without writing: output files go nowhere and nothing at the
    // destination is looked at; what the run makes is only recorded, so that
    // it fails where a real run on Windows would (a file where a folder was
    // made, anything below a file, names compared as Windows compares them).
    bool discard_output = false;
    // The n-th allocation from the last reset fails (1 the first); 0: none.
    int64_t fail_allocation = 0;

    // Start-up: what the system reports.  code_page: the ANSI code page,
    // which names without the UTF-8 flag and Preamble texts not marked UTF-8
    // are read in.  module_path empty: the module file name cannot be had.
    uint32_t code_page = 1252;
    // The OEM code page, which names without the UTF-8 flag that are not
    // UTF-8 either are read in (850 beside 1252, as on a Western European
    // system).
    uint32_t name_code_page = 850;
    uint32_t windows_version = 0x0000000A;  // NT, major version 10
    std::string module_path;
    // The name a directory search reports for an existing file (as for a
    // short name on Windows); unset or empty: the last component as given.
    std::function<std::string(const char* path)> long_name;
    void* shell_library = nullptr;  // what loading the shell library gives
    // The environment variables and the Windows folder (empty: none).
    std::map<std::string, std::string> environment;
    std::string windows_folder;

    // What happened.
    std::vector<ShownBox> boxes;
    // Files made by PlatformCreateNew that were neither put elsewhere
    // (PlatformReplaceFile) nor deleted since: those made at their place,
    // and any temporary file left.
    std::vector<std::string> new_files;
    int lookups = 0;  // directory searches (PlatformFindFile)
    int wait_cursor = 0;
    unsigned error_mode = 0;
    int fonts_created = 0;
    int meter_classes_registered = 0;
    // Blocks and libraries (by handle) in the order they were released, when
    // asked for.
    bool record_releases = false;
    std::vector<const void*> released;
};

// The one script in force.
PlatformScript& Script();
// Back to no answers, no faults and no record.
void ResetScript();
// Maps a path of the program (backslashes; on the removable drive, into the
// folder of its disk) to a POSIX path.
std::string NativePath(const char* path);
// Bytes allocated through PlatformAlloc now, and the most at any time since
// the last ResetAllocationPeak().
int64_t PlatformBytesAllocated();
int64_t PlatformPeakBytesAllocated();
void ResetAllocationPeak();
