// fvsettings: the settings program's entry.
#include "resources.h"
#include "settings.h"

int main() {
    return SettingsMain(&settingsModule, nullptr, u"", FvShowNormal);
}
