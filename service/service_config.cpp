// ConfigRead and ConfigWrite over the platform's registry.
#include "service_config.h"

#include "fvplatform.h"

namespace {

const char16_t ServiceKey[] = u"Services\\fvobexsvc";

// A value counts only when it is a 32-bit number; any non-zero number reads 1.
void ValueRead(FvKey key, const char16_t* name, uint32_t* field) {
    uint32_t value = 0;
    uint32_t type = 0;
    uint32_t size = sizeof(value);
    if (FvRegQueryValue(key, name, &type, reinterpret_cast<uint8_t*>(&value), &size) != 0)
        return;
    if (type != FvRegDword)
        return;
    *field = value != 0 ? 1 : 0;
}

bool ValueWrite(FvKey key, const char16_t* name, uint32_t value) {
    return FvRegSetValue(key, name, FvRegDword, reinterpret_cast<const uint8_t*>(&value), sizeof(value)) == 0;
}

}  // namespace

uint32_t ConfigRead(ServiceConfig* config) {
    config->enabled = 0;
    config->encrypt = 0;
    config->authenticate = 0;
    FvKey key = 0;
    if (FvRegOpenKey(FvKeyLocalMachine, ServiceKey, &key) != 0)
        return 0;
    ValueRead(key, u"Enabled", &config->enabled);
    ValueRead(key, u"Authenticated", &config->authenticate);
    ValueRead(key, u"Encrypted", &config->encrypt);
    FvRegCloseKey(key);
    return 1;
}

uint32_t ConfigWrite(const ServiceConfig* config) {
    FvKey key = 0;
    if (FvRegOpenKey(FvKeyLocalMachine, ServiceKey, &key) != 0)
        return 0;
    // All three are written even when one fails; the answer is 1 only when
    // every value was taken and the flush brought them to storage.
    bool stored = ValueWrite(key, u"Enabled", config->enabled);
    stored = ValueWrite(key, u"Authenticated", config->authenticate) && stored;
    stored = ValueWrite(key, u"Encrypted", config->encrypt) && stored;
    stored = FvRegFlushKey(key) == 0 && stored;
    FvRegCloseKey(key);
    return stored ? 1 : 0;
}
