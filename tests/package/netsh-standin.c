/* Stands in for netsh.exe in the wine prefix of the Windows package test:
   appends its command line (UTF-8, one a line) to the file that
   KAVO_NETSH_LOG names, and succeeds. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR args, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    wchar_t log[MAX_PATH];
    if (!GetEnvironmentVariableW(L"KAVO_NETSH_LOG", log, MAX_PATH))
        return 2;
    char line[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, args, -1, line, sizeof line - 1, NULL, NULL);
    if (n <= 0)
        return 3;
    line[n - 1] = '\n';
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line, (DWORD)n, &written, NULL);
    CloseHandle(file);
    return ok && written == (DWORD)n ? 0 : 5;
}
