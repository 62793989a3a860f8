// What every program of the system answers alike: --help (its usage and exit
// codes on standard output, exit 0) and --version (the release and the
// build's commit), before it starts anything. Header only, so that the
// launcher and the settings program need nothing linked in for it.
#pragma once

#include <cstdio>
#include <cstring>

#include "fv_version.h"

constexpr int ProgramNotAnswered = -1;

// The version line: "Ferrovan 1.02 (commit 1a2b3c4)".
inline void ProgramVersionPrint(const char* program) {
    printf("%s: Ferrovan %s (commit %s)\n", program, FV_RELEASE, FV_COMMIT);
}

// When an argument is --help or --version, prints what the first of them
// asks for and returns the exit code (0); otherwise ProgramNotAnswered.
inline int ProgramConventionsAnswer(int argc, char** argv, const char* program, const char* help) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(help, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            ProgramVersionPrint(program);
            return 0;
        }
    }
    return ProgramNotAnswered;
}
