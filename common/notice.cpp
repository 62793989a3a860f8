#include "notice.h"

#include <pthread.h>

#include <vector>

#include "log.h"

void NoticeOnce(const char* source, const std::string& text) {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // Never freed: a thread may still say something while the process exits.
    static std::vector<std::string>* said = new std::vector<std::string>;
    pthread_mutex_lock(&lock);
    bool fresh = true;
    for (const std::string& old : *said)
        fresh = fresh && old != text;
    if (fresh) {
        said->push_back(text);
        LogWrite(LogWarning, (std::string(source) + ": " + text).c_str());
    }
    pthread_mutex_unlock(&lock);
}
