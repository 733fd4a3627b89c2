/* Defines a drive letter of the running Wine session as a removable drive on
 * a host folder, through the mount manager as winecfg does:
 *
 *   wine_drive.exe LETTER HOST-FOLDER
 *
 * The mount manager reads a drive's label (the first line of the folder's
 * .windows-label) only when the drive is defined and keeps it, so defining
 * the drive again is how the end-to-end tests tell it that another disk
 * went in.  Built by wine_support.py with the MinGW compiler. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winioctl.h>

/* Wine's own extension of the mount manager (Wine's include/ddk/mountmgr.h). */
#define IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE CTL_CODE((ULONG)'m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

struct mountmgr_unix_drive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: wine_drive LETTER HOST-FOLDER\n");
        return 2;
    }
    const size_t size = sizeof(struct mountmgr_unix_drive) + strlen(argv[2]) + 1;
    struct mountmgr_unix_drive* drive = calloc(1, size);
    if (!drive) return 1;
    drive->size = (ULONG)size;
    drive->type = DRIVE_REMOVABLE; /* a floppy drive for A: and B: */
    drive->letter = (WCHAR)(unsigned char)argv[1][0];
    drive->mount_point_offset = sizeof *drive;
    strcpy((char*)(drive + 1), argv[2]);

    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (manager == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open the mount manager: error %lu\n", GetLastError());
        return 1;
    }
    DWORD returned;
    if (!DeviceIoControl(manager, IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE, drive, (DWORD)size, NULL, 0, &returned, NULL)) {
        fprintf(stderr, "cannot define drive %c: error %lu\n", argv[1][0], GetLastError());
        return 1;
    }
    CloseHandle(manager);
    free(drive);
    return 0;
}
