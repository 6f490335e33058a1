#pragma once

#include <string>

// The directory of the executable file that the user started, found without
// Qt (start-up needs it before the application object exists). When the
// program runs from an AppImage, that is the directory of the AppImage file,
// not the folder it was unpacked into. It never depends on the working
// directory. Empty when it cannot be found.
std::string applicationDirectory();

// Joins path components with the platform's directory separator.
std::string joinPath(const std::string& directory, const std::string& name);

// A UTF-8 text as UTF-16, the form that Windows' wide-character API takes (its
// narrow API reads bytes in the ANSI code page, which cannot hold every folder
// name). A byte that starts no valid sequence becomes U+FFFD.
std::u16string utf16FromUtf8(const std::string& utf8);
