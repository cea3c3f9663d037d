// The process entry: what the C runtime of a Win32 GUI program does before it calls WinMain.
#include "platform/win32.h"

#include <string>

// The ELF header of the program, placed by the linker: the module's base address, which is what
// an instance handle is on Win32.
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));

int main(int argc, char** argv) {
    // WinMain gets the command line after the program's name, as one string.
    static std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        const std::string argument = argv[i];
        if (argument.find_first_of(" \t") != std::string::npos)
            commandLine += '"' + argument + '"';
        else
            commandLine += argument;
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(const_cast<char*>(__ehdr_start));
    return WinMain(instance, NULL, &commandLine[0], SW_SHOWDEFAULT);
}
