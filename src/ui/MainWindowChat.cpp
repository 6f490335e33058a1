#include "ui/MainWindow.h"

#include "chat/GPTWorker.h"
#include "speech/NVDA.h"
#include "ui/ChatHistory.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void MainWindow::start_chat()
{
    current_screen = "chat";
    setWindowTitle("Chat");
    clear_layout();

    chat_history = new ChatHistory();
    chat_history->setReadOnly(true);
    layout->addWidget(chat_history);

    user_input = new QLineEdit();
    user_input->setPlaceholderText("Type your message here...");
    layout->addWidget(user_input);

    auto* send_button = new QPushButton("Send");
    connect(send_button, &QPushButton::clicked, this, &MainWindow::send_message);
    layout->addWidget(send_button);

    connect(user_input, &QLineEdit::returnPressed, this, &MainWindow::send_message);

    user_input->setFocus();
    messages = Conversation();
}

void MainWindow::send_message()
{
    if (!user_input || !chat_history)
        return;
    const QString text = user_input->text();
    if (text.isEmpty()) {
        nvda.message("Please enter a message.");
        return;
    }
    chat_history->appendEntry(QStringLiteral("You: ") + text);
    messages.append(ChatMessage{QStringLiteral("user"), text});
    user_input->clear();
    play_sound();
    get_gpt_response();
}

void MainWindow::get_gpt_response()
{
    // Both are read for every message, so a key or organization ID stored
    // since the last one is used.
    const std::optional<QString> api_key = load_api_key();
    const std::optional<QString> org_id = load_org_id();
    if (!api_key || api_key->isEmpty()) {
        const QString text = QStringLiteral("API key not found.");
        if (chat_history)
            chat_history->appendEntry(text);
        nvda.message(text);
        return;
    }

    auto* new_worker = new GPTWorker(messages, *api_key, org_id, settings.modelName());
    worker = new_worker;
    connect(new_worker, &GPTWorker::response_received, this, &MainWindow::handle_response);
    connect(new_worker, &GPTWorker::error_occurred, this, &MainWindow::handle_error);
    // Each worker lives until its thread has ended, also once a newer one
    // has taken its place in `worker`; it is released after that. Its result
    // is queued before `finished`, so it is delivered first. The guard covers
    // a worker that stop_workers() has deleted before this event arrives.
    connect(new_worker, &QThread::finished, this,
            [this, finished_worker = QPointer<GPTWorker>(new_worker)] {
                if (!finished_worker)
                    return;
                running_workers.remove(finished_worker);
                finished_worker->deleteLater();
            });
    running_workers.insert(new_worker);
    new_worker->start();
    // A new thread often starts on the processor of the thread that made
    // it, and then waits until that thread is idle: here, until the window
    // has repainted the sent line and the emptied field. Let the request
    // go out first; the repaint follows once the worker waits for the
    // service.
    QThread::yieldCurrentThread();
}

// A reply or error may arrive after the chat screen was left: it is then
// still recorded (a reply) and heard, since the user may be waiting for it,
// but shown only in a history of a chat screen that is shown now (which,
// after the screen was opened again, is the new one).
void MainWindow::handle_response(const QString& response_text)
{
    messages.append(ChatMessage{QStringLiteral("assistant"), response_text});
    if (current_screen == "chat" && chat_history)
        chat_history->appendEntry(QStringLiteral("Chat GPT: ") + response_text);
    play_sound();
    nvda.message(response_text);
}

void MainWindow::handle_error(const QString& error_message)
{
    if (current_screen == "chat" && chat_history)
        chat_history->appendEntry(error_message);
    nvda.message(error_message);
}

void MainWindow::stop_workers()
{
    // Abort all first, so their threads wind down together, then wait for
    // each: no worker object may be destroyed while its thread runs.
    const QSet<GPTWorker*> workers = running_workers;
    running_workers.clear();
    for (GPTWorker* running : workers)
        running->abort();
    for (GPTWorker* running : workers) {
        running->wait();
        delete running;
    }
}
