/*
 * Builds every control once in the constructor; refresh() then rewrites the caption, the provider
 * choice and the file note, and rebuilds the model rows from the preferences record plus the
 * section's own state. That state is the download in progress with its byte counts and cancel
 * flag, the running file trial, the sample-sentence try, and the errors per model. The preference
 * change signals and every state change call refresh. Downloads, file trials and the sample format
 * all run on QtConcurrent workers. Each worker posts its result back to the GUI thread through a
 * queued invokeMethod on qApp, guarded by a QPointer so that results arriving after the section is
 * destroyed are dropped.
 */
#include "ui/TextFormattingSection.h"

#include "llm/ApiKeyStore.h"
#include "llm/GgufFile.h"
#include "llm/LocalFormattingProvider.h"
#include "llm/LocalModelCatalog.h"
#include "llm/TextFormatting.h"
#include "output/FormatTemplate.h"
#include "settings/UserPreferences.h"
#include "ui/ModelStatus.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

using textformatting::Choice;

namespace {
// The order must match the combo box items added in the constructor: item i stands for
// kChoices[i], in both the activated handler and refresh.
const QList<Choice> kChoices{Choice::automatic, Choice::local, Choice::service, Choice::openai};

QString megabytes(qint64 bytes)
{
    // Decimal units: 1,500,000,000 bytes gives "1.5 GB", and 850,400,000 gives "850 MB" through
    // integer division.
    return bytes >= 1000000000 ? QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 1)
                               : QStringLiteral("%1 MB").arg(bytes / 1000000);
}
}  // namespace

TextFormattingSection::TextFormattingSection(UserPreferences* preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences)
{
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(makeLabel(QStringLiteral("Text formatting"), Style::font(13, QFont::Bold), Style::primaryText(pal), this));
    m_caption = makeLabel(QString(), Style::font(11), Style::secondaryText(pal), this);
    m_caption->setObjectName(QStringLiteral("formatting-caption"));
    m_caption->setWordWrap(true);
    column->addWidget(m_caption);

    auto* providerRow = new QHBoxLayout;
    providerRow->addWidget(makeLabel(QStringLiteral("Formatted by:"), Style::font(11), Style::primaryText(pal), this));
    m_provider = new QComboBox(this);
    m_provider->setObjectName(QStringLiteral("formatting-provider"));
    m_provider->addItem(QStringLiteral("Automatic (this computer once a model is downloaded)"));
    m_provider->addItem(QStringLiteral("The language model on this computer"));
    m_provider->addItem(QStringLiteral("The formatting service (address under General)"));
    m_provider->addItem(QStringLiteral("An OpenAI-compatible server"));
    // As wide as the page allows, not as wide as the longest choice.
    m_provider->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_provider->setMinimumContentsLength(16);
    providerRow->addWidget(m_provider, 1);
    column->addLayout(providerRow);
    // activated fires only on a user's choice, not on the setCurrentIndex calls in refresh, so
    // showing the stored provider never writes it back.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        if (m_preferences && index >= 0 && index < kChoices.size())
            m_preferences->setFormattingProvider(textformatting::rawValue(kChoices[index]));
        // Runs even without preferences, so the caption and the rows still follow the choice.
        refresh();
        // The server needs its address: show the field and put the cursor there.
        if (index >= 0 && index < kChoices.size() && kChoices[index] == Choice::openai) {
            // Passes the API key field because it is the last of the server's fields, so scrolling
            // to it brings the whole form into view.
            emit serverFieldsWanted(m_apiKey);
            if (m_baseUrl->text().trimmed().isEmpty())
                m_baseUrl->setFocus(Qt::OtherFocusReason);
        }
    });

    column->addWidget(makeLabel(QStringLiteral("Language models for this computer"), Style::font(12, QFont::Medium),
                                Style::primaryText(pal), this));
    m_models = new QVBoxLayout;
    m_models->setSpacing(0);
    column->addLayout(m_models);
    auto* fileRow = new QHBoxLayout;
    auto* fileButton = new QPushButton(QStringLiteral("Use a GGUF File I Already Have\u2026"), this);
    fileButton->setObjectName(QStringLiteral("use-gguf-file"));
    fileButton->setFont(Style::font(11));
    connect(fileButton, &QPushButton::clicked, this, [this] {
        // pickModelFile can be replaced or empty; an empty path, such as a cancelled dialog,
        // changes nothing.
        const QString path = pickModelFile ? pickModelFile() : QString();
        if (!path.isEmpty())
            useFile(path);
    });
    fileRow->addWidget(fileButton);
    fileRow->addStretch(1);
    column->addLayout(fileRow);
    m_fileNote = makeLabel(QString(), Style::font(11), Style::secondaryText(pal), this);
    m_fileNote->setObjectName(QStringLiteral("gguf-file-note"));
    m_fileNote->setWordWrap(true);
    column->addWidget(m_fileNote);

    auto* serverHeading = makeLabel(QStringLiteral("OpenAI-compatible server (llama.cpp's server, Ollama, LM Studio, "
                                                   "vLLM, hosted services)"),
                                    Style::font(12, QFont::Medium), Style::primaryText(pal), this);
    serverHeading->setWordWrap(true);
    column->addWidget(serverHeading);
    auto* form = new QFormLayout;
    m_baseUrl = new QLineEdit(this);
    m_baseUrl->setObjectName(QStringLiteral("openai-base-url"));
    m_baseUrl->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080/v1"));
    m_model = new QLineEdit(this);
    m_model->setObjectName(QStringLiteral("openai-model"));
    m_model->setPlaceholderText(QStringLiteral("the server's default"));
    m_apiKey = new QLineEdit(this);
    m_apiKey->setObjectName(QStringLiteral("openai-api-key"));
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKey->setPlaceholderText(QStringLiteral("none"));
    form->addRow(QStringLiteral("Address:"), m_baseUrl);
    form->addRow(QStringLiteral("Model:"), m_model);
    form->addRow(QStringLiteral("API key:"), m_apiKey);
    column->addLayout(form);
    m_keyNote = makeLabel(QStringLiteral("The key is kept in your desktop's secret store, never in the settings file."),
                          Style::font(11), Style::secondaryText(pal), this);
    m_keyNote->setObjectName(QStringLiteral("api-key-note"));
    m_keyNote->setWordWrap(true);
    column->addWidget(m_keyNote);
    // Either field finishing its edit saves both trimmed values.
    connect(m_baseUrl, &QLineEdit::editingFinished, this, &TextFormattingSection::saveServer);
    connect(m_model, &QLineEdit::editingFinished, this, &TextFormattingSection::saveServer);
    // Only a key the user typed is saved: an empty field that was never
    // filled in (the store not asked yet) deletes nothing.
    connect(m_apiKey, &QLineEdit::textEdited, this, [this] { m_keyEdited = true; });
    connect(m_apiKey, &QLineEdit::editingFinished, this, [this] {
        if (!m_keyEdited)
            return;
        m_keyEdited = false;
        // setKey may return a note to show instead of the usual one; when it returns none, the
        // standard note is restored.
        const std::optional<QString> note = ApiKeyStore::shared().setKey(m_apiKey->text().trimmed());
        m_keyNote->setText(note.value_or(
            QStringLiteral("The key is kept in your desktop's secret store, never in the settings file.")));
    });

    auto* tryRow = new QHBoxLayout;
    m_try = new QPushButton(QStringLiteral("Try It"), this);
    m_try->setObjectName(QStringLiteral("try-formatting"));
    m_try->setFont(Style::font(11));
    connect(m_try, &QPushButton::clicked, this, &TextFormattingSection::tryIt);
    tryRow->addWidget(m_try);
    tryRow->addStretch(1);
    column->addLayout(tryRow);
    m_tryResult = makeLabel(QString(), Style::font(11), Style::secondaryText(pal), this);
    m_tryResult->setObjectName(QStringLiteral("try-result"));
    m_tryResult->setWordWrap(true);
    m_tryResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_tryResult);

    // Default dialogs, replaceable by tests through the public members.
    confirm = [this](const QString& title, const QString& text) {
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
               == QMessageBox::Yes;
    };
    pickModelFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Choose a Language Model File"), QString(),
                                            QStringLiteral("Language models in GGUF format (*.gguf);;All files (*)"));
    };
    if (m_preferences) {
        // A provider or service address changed elsewhere redraws the caption and rows.
        connect(m_preferences, &UserPreferences::textFormattingChanged, this, &TextFormattingSection::refresh);
        connect(m_preferences, &UserPreferences::formattingServiceUrlChanged, this, &TextFormattingSection::refresh);
        m_baseUrl->setText(m_preferences->openAIBaseUrl());
        m_model->setText(m_preferences->openAIModel());
    }
    // The secret store is asked only once a server is set up (it may start
    // the desktop's keyring daemon).
    if (m_preferences && !m_preferences->openAIBaseUrl().trimmed().isEmpty()) {
        // load() must run before key() and sessionOnly() are read.
        ApiKeyStore::shared().load();
        m_apiKey->setText(ApiKeyStore::shared().key());
        if (ApiKeyStore::shared().sessionOnly())
            m_keyNote->setText(QStringLiteral("There is no secret store on this desktop to keep the API key in, so it "
                                              "is kept only until Wendra quits."));
    }
    // Fills the caption, selection and rows for the starting state.
    refresh();
}

// Workers hold their own shared pointers, so they can still see these cancellations after the
// widget is gone; their queued results are then dropped by the QPointer checks.
TextFormattingSection::~TextFormattingSection()
{
    if (m_cancel)
        m_cancel->store(true);
    if (m_fileTrial)
        m_fileTrial->cancel();
}

void TextFormattingSection::saveServer()
{
    if (!m_preferences)
        return;
    // Both values are stored trimmed, so surrounding spaces never reach the preferences.
    m_preferences->setOpenAIBaseUrl(m_baseUrl->text().trimmed());
    m_preferences->setOpenAIModel(m_model->text().trimmed());
}

QString TextFormattingSection::captionText() const
{
    return m_caption->text();
}

QString TextFormattingSection::tryResultText() const
{
    return m_tryResult->text();
}

void TextFormattingSection::refresh()
{
    const QPalette pal = palette();
    // Without preferences, a default record is used, so the section still renders.
    const PreferencesRecord settings = m_preferences ? m_preferences->record() : PreferencesRecord{};
    m_caption->setText(textformatting::caption(settings));
    // A choice missing from kChoices gives index -1, which leaves the combo box with no selection.
    m_provider->setCurrentIndex(int(kChoices.indexOf(textformatting::choiceFrom(settings.formattingProvider))));

    const QString chosenFile = settings.localFormattingModel.trimmed();
    // The note names only a chosen file that is not one of the recommended models. Of the notes
    // set elsewhere, only a "Using your file" note is cleared once no such file is chosen; a
    // refusal from useFile stays.
    if (!chosenFile.isEmpty() && !localmodels::recommendedAt(chosenFile))
        m_fileNote->setText(QStringLiteral("Using your file %1.").arg(chosenFile));
    else if (m_fileNote->text().startsWith(QStringLiteral("Using your file")))
        m_fileNote->clear();

    // All rows are rebuilt on every refresh, including each download progress report. Rows are
    // hidden at once but deleted later, because refresh can run from a row button's own click
    // handler (Use, Delete), and deleting that button immediately would destroy the signal's
    // sender.
    while (QLayoutItem* item = m_models->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QString inUse = textformatting::localModelPath(settings);
    for (const RecommendedLanguageModel& m : localmodels::recommended()) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("llm-row-") + m.id);
        auto* outer = new QVBoxLayout(row);
        outer->setContentsMargins(0, 4, 0, 4);
        auto* l = new QHBoxLayout;
        outer->addLayout(l);
        auto* titles = new QVBoxLayout;
        titles->addWidget(makeLabel(m.name, Style::font(12, QFont::Medium), Style::primaryText(pal), row));
        auto* description = makeLabel(m.description, Style::font(11), Style::secondaryText(pal), row);
        description->setWordWrap(true);
        titles->addWidget(description);
        l->addLayout(titles, 1);
        // Captures row and the layout by reference, so it is used only within this iteration;
        // clicks are connected with the section as context.
        auto addButton = [&](const QString& name, const QString& text, auto onClick) {
            auto* button = new QPushButton(text, row);
            button->setObjectName(name);
            button->setFont(Style::font(11));
            connect(button, &QPushButton::clicked, this, onClick);
            l->addWidget(button);
            return button;
        };
        // The download check comes first, so a row being downloaded shows progress whatever is
        // already on disk.
        const bool downloaded = localmodels::isDownloaded(m);
        if (m_downloading == m.id) {
            auto* bar = new QProgressBar(row);
            bar->setObjectName(QStringLiteral("progress"));
            bar->setFixedWidth(140);
            bar->setTextVisible(false);
            // A range of 0 to 0 shows a busy bar when the total is unknown. Otherwise progress is
            // scaled to tenths of a percent: 250 MB of 1 GB gives 250.
            bar->setRange(0, m_total > 0 ? 1000 : 0);
            if (m_total > 0)
                bar->setValue(int(1000 * m_received / m_total));
            l->addWidget(bar);
            auto* words = makeLabel(QStringLiteral("Downloading: ") + modelstatus::byteProgress(m_received, m_total),
                                    Style::font(11), Style::secondaryText(pal), row);
            words->setObjectName(QStringLiteral("progress-text"));
            l->addWidget(words);
            addButton(QStringLiteral("cancel"), QStringLiteral("Cancel"), [this] { cancelDownload(); });
        } else if (downloaded) {
            // Comparing absolute paths matches a stored path written differently from the
            // catalog's path for the same file.
            const bool used = QFileInfo(inUse).absoluteFilePath() == QFileInfo(localmodels::pathFor(m)).absoluteFilePath();
            if (used)
                l->addWidget(makeLabel(QStringLiteral("In use"), Style::font(11), Style::secondaryText(pal), row));
            else
                addButton(QStringLiteral("use"), QStringLiteral("Use"), [this, m] {
                    if (m_preferences)
                        m_preferences->setLocalFormattingModel(localmodels::pathFor(m));
                });
            addButton(QStringLiteral("delete"), QStringLiteral("Delete"), [this, id = m.id] { deleteModel(id); });
        } else {
            // A model with a recorded error is offered "Try Again". Every Download button is
            // disabled while any download runs, matching the one-at-a-time guard in startDownload.
            addButton(QStringLiteral("download"),
                      (m_errors.contains(m.id) ? QStringLiteral("Try Again") : QStringLiteral("Download")) +
                          QStringLiteral(" (%1)").arg(megabytes(m.bytes)),
                      [this, id = m.id] { startDownload(id); })
                ->setEnabled(m_downloading.isEmpty());
        }
        if (m_errors.contains(m.id)) {
            // The red variant is chosen by the darkness of the section's palette.
            auto* error = makeLabel(m_errors.value(m.id), Style::font(11), Style::named(Style::Named::red, Style::isDark(pal)), row);
            error->setObjectName(QStringLiteral("error"));
            error->setWordWrap(true);
            outer->addWidget(error);
        }
        m_models->addWidget(row);
    }
    // A disabled button hands its focus to the next control, and the scroll
    // area would jump there (the page's top): it lets go of the focus first,
    // so the user stays where the answer will show.
    if (m_trying && m_try->hasFocus())
        m_try->clearFocus();
    // Keeps Try It disabled until the worker's result has arrived.
    m_try->setEnabled(!m_trying);
}

void TextFormattingSection::startDownload(const QString& modelId)
{
    const std::optional<RecommendedLanguageModel> model = localmodels::find(modelId);
    // Nothing happens for an unknown id, or while another download is running.
    if (!model || !m_downloading.isEmpty())
        return;
    // Clears an earlier failure, so the row shows progress rather than the old error.
    m_errors.remove(modelId);
    m_downloading = modelId;
    m_received = 0;
    // The catalog's size stands in as the total until the worker reports one.
    m_total = model->bytes;
    // Each download gets a fresh flag, so a cancel left over from an earlier download cannot stop
    // this one.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    const QPointer<TextFormattingSection> self(this);
    localmodels::DownloadSettings settings;
    settings.cancel = m_cancel;
    // Called on the worker thread; it only posts to the GUI thread, where each report updates the
    // counts and rebuilds the rows.
    settings.progress = [self](qint64 received, qint64 total) {
        QMetaObject::invokeMethod(qApp, [self, received, total] {
            if (!self)
                return;
            self->m_received = received;
            // A reported total of 0 keeps the catalog size, so the bar does not drop back to busy.
            if (total > 0)
                self->m_total = total;
            self->refresh();
        }, Qt::QueuedConnection);
    };
    // The worker keeps its own copy of the flag, because m_cancel is reset on completion and dies
    // with the widget.
    const auto cancel = m_cancel;
    (void)QtConcurrent::run([self, model = *model, settings, cancel] {
        const std::optional<QString> error = localmodels::download(model, settings);
        // The flag is read on the worker after the download returns: an error from a cancelled
        // download is not recorded as a failure.
        QMetaObject::invokeMethod(qApp, [self, id = model.id, error, cancelled = cancel->load()] {
            if (!self)
                return;
            // Clearing the id and the flag lets another download start and re-enables the Download
            // buttons.
            self->m_downloading.clear();
            self->m_cancel.reset();
            if (error && !cancelled)
                self->m_errors[id] = *error;
            self->refresh();
        }, Qt::QueuedConnection);
    });
    // Shows the progress row right away, before the first report.
    refresh();
}

void TextFormattingSection::cancelDownload()
{
    // Only raises the flag; the worker's completion callback clears the download state. Does
    // nothing when no download is running.
    if (m_cancel)
        m_cancel->store(true);
}

void TextFormattingSection::deleteModel(const QString& modelId)
{
    const std::optional<RecommendedLanguageModel> model = localmodels::find(modelId);
    if (!model)
        return;
    const PreferencesRecord settings = m_preferences ? m_preferences->record() : PreferencesRecord{};
    // Compares with the path formatting currently resolves to, so the warning also covers a model
    // in use without being stored in the preferences.
    const bool inUse = QFileInfo(textformatting::localModelPath(settings)).absoluteFilePath() ==
                       QFileInfo(localmodels::pathFor(*model)).absoluteFilePath();
    const QString text =
        inUse ? QStringLiteral("%1 is the language model formatting uses. After deleting it, formatting on this computer "
                               "stops until you download or choose another model.").arg(model->name)
              : QStringLiteral("Delete %1 (%2)?").arg(model->name, megabytes(model->bytes));
    // With confirm emptied, the model is deleted without asking.
    if (confirm && !confirm(QStringLiteral("Delete Language Model"), text))
        return;
    // The local provider drops its loaded model before the file is removed.
    textformatting::local().unload();
    // A removal error is kept per model and shown under its row by the refresh below.
    if (const std::optional<QString> error = localmodels::remove(*model))
        m_errors[modelId] = *error;
    // The preference is cleared only when it was explicitly set; a model in use without a stored
    // path leaves the preferences untouched.
    if (m_preferences && inUse && !settings.localFormattingModel.isEmpty())
        m_preferences->setLocalFormattingModel(QString());
    refresh();
}

void TextFormattingSection::useFile(const QString& path)
{
    // A new choice cancels the running trial; its later result is then dropped because m_fileTrial
    // no longer holds its token.
    if (m_fileTrial)
        m_fileTrial->cancel();
    m_fileTrial.reset();
    // The format check runs synchronously; a file that fails it gets its problem shown and
    // fileTried without starting any trial.
    const gguf::Checked checked = gguf::check(path);
    if (!checked.summary) {
        m_fileNote->setText(checked.problem);
        emit fileTried();
        return;
    }
    // The first load runs in a separate process: a file that would crash the
    // engine is refused here, not at the next dictation.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_fileNote->setText(QStringLiteral("Trying %1…").arg(QFileInfo(path).fileName()));
    // The token identifies this trial and cancels it; the worker and the result callback both hold
    // it.
    auto trial = std::make_shared<CancellationToken>();
    m_fileTrial = trial;
    const QPointer<TextFormattingSection> self(this);
    (void)QtConcurrent::run([self, absolute, trial] {
        bool cancelled = false;
        const std::optional<QString> refused = textformatting::local().trials().clearToLoad(absolute, *trial, &cancelled);
        QMetaObject::invokeMethod(qApp, [self, absolute, trial, refused, cancelled] {
            // Results are dropped when the section is gone, when a newer trial replaced this one,
            // or when the trial was cancelled.
            if (!self || self->m_fileTrial != trial || cancelled)
                return;
            // Reset before emitting, so isTryingFile() already returns false for receivers of
            // fileTried.
            self->m_fileTrial.reset();
            if (refused) {
                self->m_fileNote->setText(*refused);
            } else {
                if (self->m_preferences)
                    self->m_preferences->setLocalFormattingModel(absolute);
                self->m_fileNote->setText(QStringLiteral("Using your file %1.").arg(absolute));
                self->refresh();
            }
            emit self->fileTried();
        }, Qt::QueuedConnection);
    });
}

void TextFormattingSection::tryIt()
{
    // Only one sample format runs at a time.
    if (m_trying)
        return;
    m_trying = true;
    m_tryResult->setText(QStringLiteral("Formatting a sample sentence with Clean\u2026"));
    // Refreshing now disables Try It, and releases its focus first, while the worker runs.
    refresh();
    const QPointer<TextFormattingSection> self(this);
    (void)QtConcurrent::run([self] {
        QElapsedTimer clock;
        clock.start();
        // Formats the fixed sample sentence with the built-in template at index 1. The time
        // measured covers the whole format call on the worker.
        const FormattingResult r = textformatting::format(sampleSentence, FormatTemplate::builtinTemplates().at(1),
                                                          std::nullopt);
        const double seconds = double(clock.elapsed()) / 1000.0;
        QMetaObject::invokeMethod(qApp, [self, r, seconds] {
            if (!self)
                return;
            self->m_trying = false;
            if (r.ok())
                self->m_tryResult->setText(QStringLiteral("\u201c%1\u201d\nAnswered in %2 s.")
                                               .arg(*r.text)
                                               .arg(seconds, 0, 'f', 1));
            else
                self->m_tryResult->setText(QStringLiteral("It did not work: ") + r.error.errorDescription());
            // Re-enables Try It now that m_trying is false, before tryFinished tells listeners.
            self->refresh();
            emit self->tryFinished();
        }, Qt::QueuedConnection);
    });
}
