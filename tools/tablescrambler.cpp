// tablescrambler IN OUT: scrambles a plain table file for the download server
// (or unscrambles a server table for reading) with the program's table key.
#include "tables/ScrambleTableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tablescrambler IN OUT\n"
                             "Scrambles IN into OUT with the table key; the same call unscrambles.\n");
        return 2;
    }
    errno = 0;
    if (ScrambleTableFile(argv[1], argv[2]) != 0) {
        const int err = errno;
        std::fprintf(stderr, "tablescrambler: cannot scramble %s into %s: %s\n", argv[1], argv[2],
                     err != 0 ? std::strerror(err) : "unknown error");
        return 1;
    }
    return 0;
}
