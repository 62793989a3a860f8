// fvstart: asks the platform to activate the service and ends. The command
// line is ignored, the result is not looked at, and the exit code is 0
// whatever happens.
#include "fvplatform.h"

int main() {
    FvActivateService(u"fvobexsvc", 0);
    return 0;
}
