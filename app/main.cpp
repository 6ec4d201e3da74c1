#include <cstdio>
#include <string>

#include "app/shell.h"
#include "platform/ports/ports.h"

// Command-line arguments are ignored.
int main()
{
    std::string error;
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return RunTarvik();
}
