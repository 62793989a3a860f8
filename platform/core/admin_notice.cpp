/*
 * Prints to standard error just once per flag; the atomic exchange picks one caller.
 */
#include "admin_notice.h"

#include <stdio.h>

void AdminNoticeOnce(std::atomic<bool>* said, const char* text) {
    if (said->exchange(true)) {
        return;
    }
    fprintf(stderr, "fvplatform: %s\n", text);
}
