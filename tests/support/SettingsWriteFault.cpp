/*
 * Helpers for tests in which saving settings.dat fails. One presses a key while the fault's
 * condition holds; the other checks that the working directory was left exactly as it was.
 */
#include "SettingsWriteFault.h"

#include "FileSizeLimit.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <optional>

const QStringList kSettingsScreenTexts = {"Settings Menu", "NVDA Focuses on First Item", "Enable Menu Wrapping",
                                          "Model Selection", "Back"};

void pressUnderWriteFault(WindowFixture& fixture, WriteFault fault, int key, int sizeLimit)
{
    // The optional is destroyed when the function returns, so the size limit lasts only through
    // the key press.
    std::optional<FileSizeLimit> limit;
    if (fault == WriteFault::FileTooLarge)
        limit.emplace(sizeLimit);
    fixture.press(key);
}

void verifyNothingWritten(WindowFixture& fixture, WriteFault fault, const QByteArray& previous)
{
    if (fault == WriteFault::FileTooLarge) {
        QCOMPARE(fixture.cwd.readFile("settings.dat"), previous);
        // This also proves that no other file was left beside settings.dat.
        QCOMPARE(QDir(fixture.cwd.path()).entryList(QDir::Files), QStringList({"settings.dat"}));
    } else {
        QVERIFY(QFileInfo(fixture.cwd.filePath("settings.dat")).isDir());
        QVERIFY(QDir(fixture.cwd.filePath("settings.dat")).isEmpty());
        QCOMPARE(QDir(fixture.cwd.path()).entryList(QDir::Files), QStringList());
    }
}
