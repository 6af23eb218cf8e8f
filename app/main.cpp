// The executable's entry point: hands the command line to WinMain the way the
// platform passes it, as the arguments after the program name joined by blanks.
#include <string>

#include "kernel/zelk.h"

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(nullptr, nullptr, commandLine.data(), 1);
}
