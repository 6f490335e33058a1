#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QStringList>

class WindowFixture;

// What the settings screen speaks as it opens, in order.
extern const QStringList kSettingsScreenTexts;

// A save of settings.dat that fails: a folder stands where the file goes
// (made once the window has read its settings), or the file already there is
// larger than a file-size limit in force while a key is pressed.
enum class WriteFault { FolderInTheWay, FileTooLarge };
Q_DECLARE_METATYPE(WriteFault)

// Presses `key` in the window, under a file-size limit of `sizeLimit` bytes
// for FileTooLarge.
void pressUnderWriteFault(WindowFixture& fixture, WriteFault fault, int key, int sizeLimit = 1024);

// The failed save left the working directory as it was: the earlier file
// whole (FileTooLarge), or the empty folder and no file (FolderInTheWay).
void verifyNothingWritten(WindowFixture& fixture, WriteFault fault, const QByteArray& previous);
