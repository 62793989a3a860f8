// fvstart: asks the platform to activate the service and ends. The command
// line is ignored, the result is not looked at, and the exit code is 0
// whatever happens; only --help and --version are answered instead, and then
// nothing is activated.
#include "fvplatform.h"
#include "program_conventions.h"

namespace {

const char Help[] =
    "usage: fvstart\n"
    "Asks the service host to load the service fvobexsvc, starting the host when\n"
    "none runs for the state folder (FVO_STATE_DIR), and ends.\n"
    "  --help      this text\n"
    "  --version   the release and the build's commit\n"
    "Other arguments are ignored.\n"
    "Exit codes: 0 always (the outcome of the request is not looked at).\n";

}  // namespace

int main(int argc, char** argv) {
    const int answered = ProgramConventionsAnswer(argc, argv, "fvstart", Help);
    if (answered != ProgramNotAnswered)
        return answered;
    FvActivateService(u"fvobexsvc", 0);
    return 0;
}
