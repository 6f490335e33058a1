#pragma once

#include <QStringList>
#include <QTemporaryDir>

// Reads what the recording speech stand-in was given. Creating a SpeechLog
// points the stand-in at a fresh file for this process, and has it tell this
// log, as each text is spoken in this process, where the keyboard focus is.
class SpeechLog {
public:
    SpeechLog();
    ~SpeechLog();

    QString path() const { return path_; }
    // Every text spoken since the last clear(), in order.
    QStringList texts() const;
    void clear();

    // For each text spoken in this process since the last clear(), in order:
    // the widget that held the focus at that moment (or was to get it once
    // shown), named by its text ("My Website"), or by its class when it has
    // none, or "" for none.
    QStringList focusWhenSpoken() const { return focus_when_spoken_; }
    // Noting the focus looks at every widget of the window, so a screen of
    // tens of thousands of them speaks its texts in quadratic time; from now
    // on only the first `count` texts after each clear() have it noted.
    void noteFocusOnlyForFirst(int count) { focus_notes_ = count; }

    // Parses a file the stand-in wrote (also one written by another process).
    static QStringList readFile(const QString& path);

private:
    QTemporaryDir dir_;
    QString path_;
    QStringList focus_when_spoken_;
    int focus_notes_ = -1;  // the most noted, or -1 for every text
    SpeechLog* previous_;
    void* library_;
};
