/* Prints the code pages and the locale that programs of the running Wine
 * session get, for the end-to-end tests that run under a given locale:
 *
 *   wine_code_page.exe
 *
 * prints one line
 *
 *   ANSI-CODE-PAGE OEM-CODE-PAGE LOCALE-NAME
 *
 * e.g. "932 932 ja-JP".  Built by wine_support.py with the MinGW compiler. */
#include <windows.h>

#include <stdio.h>

int main(void) {
    WCHAR wide[LOCALE_NAME_MAX_LENGTH];
    char name[4 * LOCALE_NAME_MAX_LENGTH];
    name[0] = '\0';
    if (GetUserDefaultLocaleName(wide, LOCALE_NAME_MAX_LENGTH) > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name, NULL, NULL);
    }
    printf("%u %u %s\n", GetACP(), GetOEMCP(), name);
    return 0;
}
