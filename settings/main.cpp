// fvsettings: the settings program's entry. --help and --version are
// answered before the interface opens; other arguments are ignored.
#include "program_conventions.h"
#include "resources.h"
#include "settings.h"

namespace {

const char Help[] =
    "usage: fvsettings\n"
    "The settings of the OBEX file transfer service on this terminal: whether it\n"
    "serves, and whether connections must be authenticated and encrypted. It talks\n"
    "to the service host of the state folder (FVO_STATE_DIR), activating the\n"
    "service when it is not loaded.\n"
    "  --help      this text\n"
    "  --version   the release and the build's commit\n"
    "Other arguments are ignored.\n"
    "Exit codes: 0 the program ended (also when a first instance was brought\n"
    "forward instead).\n";

}  // namespace

int main(int argc, char** argv) {
    const int answered = ProgramConventionsAnswer(argc, argv, "fvsettings", Help);
    if (answered != ProgramNotAnswered)
        return answered;
    return SettingsMain(&settingsModule, nullptr, u"", FvShowNormal);
}
