#include "obex_session.h"

void ObexGet(ObexSession* session, const uint8_t*, uint32_t) {
    ObexSetResponse(session, ObexNotImplemented);
}
