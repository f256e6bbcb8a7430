// Stands in for a discovery program that never ends: it waits until it is
// told to stop by a signal (on Windows, until it is terminated). The AP
// search tests end it by its process id.
#ifdef _WIN32
#include <windows.h>

int main()
{
    for (;;)
        Sleep(INFINITE);
}
#else
#include <unistd.h>

int main()
{
    for (;;)
        ::pause();
}
#endif
