#include "ui/MainWindow.h"

#include "chat/ChatClient.h"
#include "settings/SettingsFile.h"
#include "speech/NVDA.h"
#include "ui/NestedColumn.h"
#include "ui/ShortText.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <exception>

namespace {

// Spoken in place of a confirmation when settings.dat could not be written;
// the change stays in memory and the file keeps what it held.
QString saveFailureText(QString reason)
{
    reason = reason.trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("unknown error");
    if (!reason.endsWith('.'))
        reason += '.';
    return QStringLiteral("Could not save %1: %2").arg(SettingsFile::kFileName, reason);
}

// The identifiers that contain "gpt" (case-sensitive), in the reply's order,
// duplicates kept.
QStringList gptModelIds(const QStringList& all_ids)
{
    QStringList model_ids;
    for (const QString& model_id : all_ids)
        if (model_id.contains(QLatin1String("gpt"), Qt::CaseSensitive))
            model_ids.append(model_id);
    return model_ids;
}

} // namespace

void MainWindow::open_settings()
{
    current_screen = "settings";
    setWindowTitle("Settings");
    clear_layout();

    // Each box gets its state before its signal is connected, so building
    // the screen never runs a toggle.
    nvda_focus_checkbox = new QCheckBox("NVDA Focuses on First Item");
    nvda_focus_checkbox->setChecked(settings.flag(SettingsRecord::kNvdaFocusFirstItem));
    layout->addWidget(nvda_focus_checkbox);
    connect(nvda_focus_checkbox, &QCheckBox::stateChanged, this, &MainWindow::toggle_nvda_focus);

    menu_wrapping_checkbox = new QCheckBox("Enable Menu Wrapping");
    menu_wrapping_checkbox->setChecked(settings.flag(SettingsRecord::kMenuWrappingEnabled));
    layout->addWidget(menu_wrapping_checkbox);
    connect(menu_wrapping_checkbox, &QCheckBox::stateChanged, this, &MainWindow::toggle_menu_wrapping);

    model_button = new QPushButton("Model Selection (" + shortText(settings.modelName()) + ")");
    connect(model_button, &QPushButton::clicked, this, &MainWindow::select_model);
    layout->addWidget(model_button);

    auto* back_button = new QPushButton("Back");
    connect(back_button, &QPushButton::clicked, this, &MainWindow::initUI);
    layout->addWidget(back_button);

    if (settings.flag(SettingsRecord::kNvdaFocusFirstItem))
        nvda_focus_checkbox->setFocus();

    nvda.message("Settings Menu");
    nvda.message("NVDA Focuses on First Item");
    nvda.message("Enable Menu Wrapping");
    nvda.message("Model Selection");
    nvda.message("Back");
}

void MainWindow::toggle_nvda_focus(int state)
{
    settings.set(SettingsRecord::kNvdaFocusFirstItem, JsonValue(state != 0));
    if (const std::optional<QString> failure = save_settings()) {
        nvda.message(saveFailureText(*failure));
        return;
    }
    nvda.message("NVDA focus setting updated.");
}

void MainWindow::toggle_menu_wrapping(int state)
{
    settings.set(SettingsRecord::kMenuWrappingEnabled, JsonValue(state != 0));
    if (const std::optional<QString> failure = save_settings()) {
        nvda.message(saveFailureText(*failure));
        return;
    }
    nvda.message("Menu wrapping setting updated.");
}

void MainWindow::select_model()
{
    setWindowTitle("Select Model");
    clear_layout();

    const std::optional<QString> api_key = load_api_key();
    const std::optional<QString> org_id = load_org_id();
    if (!api_key || api_key->isEmpty()) {
        nvda.message("Please enter your API key first.");
        initUI();
        return;
    }

    // Blocks the GUI thread until the reply is in or the client gives up.
    QStringList model_ids;
    try {
        ChatClient client(*api_key, org_id);
        model_ids = gptModelIds(client.listModels());
    } catch (const std::exception& error) {
        nvda.message("Error fetching models: " + QString::fromStdString(error.what()));
        initUI();
        return;
    } catch (...) {
        nvda.message("Error fetching models: Unknown error.");
        initUI();
        return;
    }

    // Every button shown into a visible column has the whole column laid
    // out again, which makes a long list cost time growing with the square
    // of its length (4000 models took 18 s); the column is shown once, whole.
    QWidget* column = centralWidget();
    column->hide();
    model_buttons = {};
    NestedColumn models(layout, model_ids.size());
    for (const QString& model_id : model_ids) {
        // The button may show a very long identifier shortened; its handler
        // keeps its own copy of the whole one.
        auto* button = new QPushButton(shortText(model_id));
        connect(button, &QPushButton::clicked, this, [this, model_id](bool) { set_model(model_id); });
        model_buttons.append(button);
        models.add(button);
    }
    auto* back_button = new QPushButton("Back");
    connect(back_button, &QPushButton::clicked, this, &MainWindow::open_settings);
    layout->addWidget(back_button);
    column->show();

    if (settings.flag(SettingsRecord::kNvdaFocusFirstItem) && !model_buttons.isEmpty())
        model_buttons.first()->setFocus();

    nvda.message("Select Model");
    for (const QString& model_id : model_ids)
        nvda.message(model_id);
    nvda.message("Back");
}

void MainWindow::set_model(const QString& model_name)
{
    // The choice stays in use for this run even when it cannot be saved; the
    // settings screen then shows it, and the user has heard that it was not
    // saved.
    settings.set(SettingsRecord::kModelName, JsonValue(model_name.toStdString()));
    if (const std::optional<QString> failure = save_settings())
        nvda.message(saveFailureText(*failure));
    else
        nvda.message("Model set to " + model_name);
    open_settings();
}
