// fvstart: asks the platform to activate the service and ends. The result
// is not looked at, and the exit code is 0 whatever happens; only --help and
// --version are answered instead, and any other argument is refused before
// anything is activated.
#include <cstdio>

#include "fvplatform.h"
#include "program_conventions.h"

namespace {

const char Help[] =
    "usage: fvstart\n"
    "Asks the service host to load the service fvobexsvc, starting the host when\n"
    "none runs for the state folder (FVO_STATE_DIR), and ends.\n"
    "  --help      this text\n"
    "  --version   the release and the build's commit\n"
    "Exit codes: 0 the request was made (whatever its outcome), 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
    const int answered = ProgramConventionsAnswer(argc, argv, "fvstart", Help);
    if (answered != ProgramNotAnswered)
        return answered;
    if (argc > 1) {
        fputs("usage: fvstart [--help | --version]\n", stderr);
        return 2;
    }
    FvActivateService(u"fvobexsvc", 0);
    return 0;
}
