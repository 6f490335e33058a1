#pragma once

#include "chat/ChatMessage.h"
#include "settings/SettingsRecord.h"
#include "ui/ChatHistory.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <optional>

class GPTWorker;
class NVDA;
class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QMediaPlayer;
class QPushButton;
class QVBoxLayout;
class SecretStore;

// The program's one window. Every screen is built in the same frame (the
// central widget and its one vertical layout) by one method of this class.
// The implementation is split by screen: MainWindow.cpp (frame, main menu,
// settings file, sound cue), MainWindowKeyboard.cpp, MainWindowCredentials.cpp,
// MainWindowChat.cpp, MainWindowSettings.cpp and MainWindowDeveloper.cpp.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `nvda` speaks every message; `api_key_store` holds the API key. Both
    // must outlive the window. Throws SettingsFile::Error when settings.dat
    // exists but cannot be used.
    MainWindow(NVDA& nvda, SecretStore& api_key_store);
    ~MainWindow() override;

    void init_sound();
    void play_sound();
    void load_settings();
    // Writes the whole record; returns why it failed, or no value.
    std::optional<QString> save_settings();

    void initUI();
    void clear_layout();

    void enter_api_key();
    void save_api_key();
    void cancel_api_key();
    void enter_org_id();
    void save_org_id();
    void cancel_org_id();

    void open_settings();
    void toggle_nvda_focus(int state);
    void toggle_menu_wrapping(int state);

    void select_model();
    void set_model(const QString& model_name);

    void start_chat();
    void send_message();
    void get_gpt_response();
    void handle_response(const QString& response_text);
    void handle_error(const QString& error_message);

    void open_korvane_website();
    void developer_info();
    void open_my_website();

    void close_application();

    // The stored credentials, read afresh on every call and trimmed; no
    // value when nothing is stored.
    std::optional<QString> load_api_key();
    std::optional<QString> load_org_id();

    // State that the screens share; public so that tests can observe it.
    QString current_screen;
    int current_option_index = 0;
    SettingsRecord settings;
    Conversation messages;

    QVBoxLayout* layout = nullptr;
    QVector<QPushButton*> buttons;

    // Widgets of the screen shown; each names a live widget only while its
    // screen is shown (QPointer turns to null once the widget is gone).
    QPointer<QLineEdit> api_key_input;
    QPointer<QLineEdit> org_id_input;
    QPointer<QCheckBox> nvda_focus_checkbox;
    QPointer<QCheckBox> menu_wrapping_checkbox;
    QPointer<QPushButton> model_button;
    QVector<QPointer<QPushButton>> model_buttons;
    QPointer<ChatHistory> chat_history;
    QPointer<QLineEdit> user_input;

    // The most recently started request.
    QPointer<GPTWorker> worker;

    QMediaPlayer* player = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Aborts every running request and waits for its thread to end.
    void stop_workers();

    NVDA& nvda;
    SecretStore& api_key_store;

    // Every worker whose thread has not finished yet; each is deleted once
    // its thread has ended.
    QSet<GPTWorker*> running_workers;
    // The widget that first received the key press being handled, so that a
    // Return already used by a field does not click a button as well.
    QPointer<QObject> key_press_receiver;
};
