#pragma once

#include <QString>

// Things that may lie where the program expects one of its text files.
enum class Special {
    NamedPipe,   // a FIFO, which would block a plain open or read
    DeviceLink,  // a symbolic link to /dev/zero, which never ends
    Folder,
    TooLarge,    // a sparse regular file one byte over the read bound
    Unreadable,  // a regular file that only its owner may write, none read
};

// Puts a thing of that kind at `path`; false when it could not be made.
bool makeSpecial(Special kind, const QString& path);

// What lies at `path` (a link itself, not what it points to), in enough
// detail that any change shows: kind, permissions, owner, size, time of the
// last change, inode, a link's target and a folder's entries.
QString snapshot(const QString& path);
