#include "obex_session.h"

void ObexPut(ObexSession* session, const uint8_t*, uint32_t) {
    ObexSetResponse(session, ObexNotImplemented);
}
