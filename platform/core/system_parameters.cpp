// The system-parameter query; the platform type is the one it answers.
#include <cstring>

#include "config.h"
#include "fvplatform.h"

int FvSystemParametersInfo(uint32_t action, uint32_t size, void* buffer, uint32_t /*flags*/) {
    if (action != FvSpiGetPlatformType || buffer == nullptr) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    const std::string type = ConfigPlatformType();
    // ASCII is all a platform type holds; anything else becomes '?'.
    std::u16string text;
    for (char c : type)
        text += static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'?';
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    if (size < bytes) {
        FvSetLastError(FvErrorInsufficientBuffer);
        return 0;
    }
    memcpy(buffer, text.c_str(), bytes);
    return 1;
}
