// Making a folder and its parents (mkdir -p).
#pragma once

#include <string>

// Makes every missing folder of path; the folders made are the owner's only
// (0700). False, with errno set, when one cannot be made.
bool FolderMake(const std::string& path);
