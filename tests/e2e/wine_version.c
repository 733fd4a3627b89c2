/* Prints a file's version resource as programs read it, through
 * GetFileVersionInfoW and VerQueryValueW:
 *
 *   wine_version.exe FILE KEY...
 *
 * prints the fixed file information's versions, the first Translation and
 * each KEY's string in the table the Translation names, in UTF-8:
 *
 *   file 2.5.0.17 product 2.5.0.0
 *   translation 0409 04b0
 *   CompanyName=Acme
 *
 * and ends with status 1 when the file has no version resource or a part of
 * it cannot be read.  Built by wine_support.py with the MinGW compiler. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

static void print_utf8(const WCHAR* text) {
    char out[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    if (length > 0) fwrite(out, 1, (size_t)length - 1, stdout);
}

int main(void) {
    int argc = 0;
    WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    DWORD ignored = 0, size;
    void* data;
    VS_FIXEDFILEINFO* fixed = NULL;
    WORD* translation = NULL;
    UINT length = 0;
    int i, status = 0;
    if (!argv || argc < 2) return 2;
    size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        printf("no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    data = malloc(size);
    if (!data || !GetFileVersionInfoW(argv[1], 0, size, data)) return 1;
    if (!VerQueryValueW(data, L"\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        printf("no fixed file information\n");
        return 1;
    }
    printf("file %lu.%lu.%lu.%lu product %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
           fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
           fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
           fixed->dwProductVersionLS & 0xFFFF);
    if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&translation, &length) || length < 4) {
        printf("no translation\n");
        return 1;
    }
    printf("translation %04x %04x\n", translation[0], translation[1]);
    for (i = 2; i < argc; ++i) {
        WCHAR path[256];
        WCHAR* value = NULL;
        swprintf(path, 256, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], argv[i]);
        print_utf8(argv[i]);
        if (VerQueryValueW(data, path, (void**)&value, &length) && value) {
            printf("=");
            print_utf8(value);
            printf("\n");
        } else {
            printf(" missing\n");
            status = 1;
        }
    }
    return status;
}
