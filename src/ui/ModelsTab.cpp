/*
 * Builds the Whisper model settings page inside a scroll area: a status line, one row per model
 * size with actions fitting its state, and the text formatting section. refresh tears down and
 * rebuilds every row from the speech service on each change signal, so rows hold no state.
 * download and importFile start a load through the service and pass its future to watch, which
 * records failures per size in m_errors and saves a loaded size to preferences. Besides widget
 * pointers, m_errors and the m_kinds description cache are the only state kept between rebuilds.
 * confirm and pickModelFile are replaceable callbacks for the question box and the file dialog.
 */
#include "ui/ModelsTab.h"

#include "settings/UserPreferences.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/Icons.h"
#include "ui/ModelStatus.h"
#include "ui/Style.h"
#include "ui/TextFormattingSection.h"
#include "ui/Widgets.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Approximate download sizes, shown when no own-file description applies.
QString sizeOnly(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("~500 MB") : QStringLiteral("~1.5 GB");
}

QString megabytes(qint64 bytes)
{
    // Below 1e9 bytes the value rounds to the nearest whole MB, at least 1: 1,499,999 gives 1 MB
    // and 1,500,000 gives 2 MB. From 1e9 bytes up it shows one decimal in GB, for example
    // 1,620,000,000 gives "1.6 GB".
    return bytes >= 1000000000 ? QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 1)
                               : QStringLiteral("%1 MB").arg(qMax<qint64>(1, (bytes + 500000) / 1000000));
}
}  // namespace

// Non-empty only when the file's header names a model kind different from the size's raw value.
// Results are cached by path, byte size and modification time, so a replaced file is read again.
QString ModelsTab::ownFileDescription(ModelSize size) const
{
    if (!m_services.speech)
        return {};
    const QFileInfo file(m_services.speech->modelFile(size));
    if (!file.isFile())
        return {};
    const QString key = file.absoluteFilePath() + QLatin1Char('|') + QString::number(file.size()) + QLatin1Char('|') +
                        QString::number(file.lastModified().toMSecsSinceEpoch());
    // Empty descriptions are cached too, so a matching file is not re-read on every refresh.
    if (!m_kinds.contains(key)) {
        QString description;
        if (const std::optional<ggmlmodel::ModelKind> kind = ggmlmodel::readModelKind(file.absoluteFilePath());
            kind && kind->name != ModelSizes::rawValue(size))
            description = QStringLiteral("%1, %2").arg(kind->name, megabytes(kind->bytes));
        m_kinds.insert(key, description);
    }
    return m_kinds.value(key);
}

ModelsTab::ModelsTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    // The speech models and the text formatting section are taller than the
    // tab: the page scrolls, and every control keeps the height it needs.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("models-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, and only vertical scrolling is possible.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    auto* body = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(makeLabel(QStringLiteral("Whisper Models"), Style::font(13, QFont::Bold), Style::primaryText(pal), body));
    m_status = makeLabel(QString(), Style::font(11), Style::secondaryText(pal), body);
    m_status->setObjectName(QStringLiteral("model-status"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addWidget(makeLabel(QStringLiteral("Larger models are more accurate but slower and use more memory."),
                                Style::font(11), Style::secondaryText(pal), body));
    column->addSpacing(10);
    m_formatting = new TextFormattingSection(m_services.preferences, body);
    m_formatting->setObjectName(QStringLiteral("text-formatting"));
    column->addWidget(m_formatting);
    column->addStretch(1);
    m_scroll->setWidget(body);
    // Choosing the server brings its fields into view.
    connect(m_formatting, &TextFormattingSection::serverFieldsWanted, this, [this](QWidget* field) {
        m_scroll->ensureWidgetVisible(field, 20, 40);
    });

    if (WhisperKitService* speech = m_services.speech) {
        // Each of these four signals rebuilds all rows.
        connect(speech, &WhisperKitService::isModelLoadedChanged, this, &ModelsTab::refresh);
        connect(speech, &WhisperKitService::downloadProgressChanged, this, &ModelsTab::refresh);
        connect(speech, &WhisperKitService::currentModelSizeChanged, this, &ModelsTab::refresh);
        connect(speech, &WhisperKitService::loadStatusChanged, this, &ModelsTab::refresh);
    }
    // Returns true only for Yes; Cancel is the default button.
    confirm = [this](const QString& title, const QString& text) {
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
               == QMessageBox::Yes;
    };
    // A cancelled dialog returns an empty path, which the import handler ignores.
    pickModelFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Choose a Whisper Model File"), QString(),
                                            QStringLiteral("Whisper models in ggml format (*.bin);;All files (*)"));
    };
    refresh();
}

bool ModelsTab::isDownloading(ModelSize size) const
{
    // False when nothing is loading, or when a different size is loading.
    return m_services.speech && m_services.speech->loadingSize() == size;
}

QString ModelsTab::statusText() const
{
    WhisperKitService* speech = m_services.speech;
    if (!speech)
        return {};
    if (speech->isModelLoaded()) {
        // A file the user brought is named for what it is, not for its place.
        const QString own = ownFileDescription(speech->currentModelSize());
        if (!own.isEmpty())
            return QStringLiteral("Dictation uses your model file (%1), in place of the %2 model.")
                .arg(own, modelstatus::sizeName(speech->currentModelSize()));
        return QStringLiteral("Dictation uses the %1 model.").arg(modelstatus::sizeName(speech->currentModelSize()));
    }
    if (speech->loadingSize())
        return QStringLiteral("No model is loaded yet: dictation starts working when the %1 model is ready.")
            .arg(modelstatus::sizeName(*speech->loadingSize()));
    const QString none =
        QStringLiteral("No model is loaded: dictation does not work until you download a model or choose a model file.");
    // A load started elsewhere (at launch, in onboarding) that failed says why here too.
    if (!speech->lastLoadError().isEmpty())
        return none + QStringLiteral("\nLast attempt: ") + speech->lastLoadError();
    return none;
}

void ModelsTab::refresh()
{
    const QPalette pal = palette();
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // may be the sender of the click being handled
        }
        delete item;
    }
    m_status->setText(statusText());
    WhisperKitService* speech = m_services.speech;
    const QList<ModelSize> onDisk = speech ? speech->availableModels() : QList<ModelSize>{};
    // While any size loads, Use, Download and Use File are disabled on every row; download and
    // importFile also return early, so only one load runs at a time.
    const bool busy = speech && speech->loadingSize();
    for (ModelSize size : ModelSizes::allCases()) {
        // Rows are parented to the scroll body when it exists.
        auto* row = new QWidget(m_scroll->widget() ? m_scroll->widget() : this);
        row->setObjectName(QStringLiteral("model-row-") + ModelSizes::rawValue(size));
        auto* outer = new QVBoxLayout(row);
        outer->setContentsMargins(0, 4, 0, 4);
        outer->setSpacing(4);
        auto* l = new QHBoxLayout;
        l->setSpacing(12);
        outer->addLayout(l);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        titles->addWidget(makeLabel(ModelSizes::label(size), Style::font(13, QFont::Medium), Style::primaryText(pal), row));
        const QString own = onDisk.contains(size) ? ownFileDescription(size) : QString();
        auto* subtitle = makeLabel(own.isEmpty() ? sizeOnly(size) : QStringLiteral("Your file: ") + own, Style::font(11),
                                   Style::secondaryText(pal), row);
        subtitle->setObjectName(QStringLiteral("model-kind"));
        titles->addWidget(subtitle);
        l->addLayout(titles);
        l->addStretch(1);
        auto addButton = [&](const QString& name, const QString& text, auto onClick) {
            auto* button = new QPushButton(text, row);
            button->setObjectName(name);
            button->setFont(Style::font(11));
            connect(button, &QPushButton::clicked, this, onClick);
            l->addWidget(button);
            return button;
        };
        const bool inUse = speech && speech->isModelLoaded() && speech->currentModelSize() == size;
        // The cases are checked in order: loading, on disk, missing. A size being loaded shows
        // progress even when its file is already on disk.
        if (isDownloading(size)) {
            // A download can take minutes: show how far it is, and let it be stopped.
            auto* column = new QVBoxLayout;
            column->setSpacing(2);
            auto* bar = new QProgressBar(row);
            bar->setObjectName(QStringLiteral("progress"));
            bar->setFixedWidth(160);
            bar->setTextVisible(false);
            const qint64 total = speech->downloadTotalBytes();
            // A 0..0 range puts the bar in busy mode while the total is unknown. Otherwise the
            // value is in tenths of a percent: 250 MB of 500 MB gives 500.
            bar->setRange(0, total > 0 ? 1000 : 0);
            if (total > 0)
                bar->setValue(int(1000 * speech->downloadedBytes() / total));
            column->addWidget(bar);
            const QString words = speech->downloadedBytes() > 0
                                      ? QStringLiteral("Downloading: ") + modelstatus::byteProgress(speech->downloadedBytes(), total)
                                      : QStringLiteral("Preparing the model\u2026");
            auto* progress = makeLabel(words, Style::font(11), Style::secondaryText(pal), row);
            progress->setObjectName(QStringLiteral("progress-text"));
            column->addWidget(progress);
            l->addLayout(column);
            addButton(QStringLiteral("cancel"), QStringLiteral("Cancel"), [this] { cancelDownload(); });
        } else if (onDisk.contains(size)) {
            if (inUse) {
                l->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"),
                                             Style::named(Style::Named::green, Style::isDark(pal)), 16, row));
                l->addWidget(makeLabel(QStringLiteral("In use"), Style::font(11), Style::secondaryText(pal), row));
            } else {
                // Use goes through download(), which asks the service to load that size.
                addButton(QStringLiteral("use"), QStringLiteral("Use"), [this, size] { download(size); })->setEnabled(!busy);
            }
            // Delete is offered for every on-disk size, including the one in use; remove() asks
            // first and explains the consequence.
            auto* trash = new SymbolButton(QStringLiteral("trash"), Style::named(Style::Named::red, Style::isDark(pal)), 12, row);
            trash->setObjectName(QStringLiteral("delete"));
            trash->setToolTip(QStringLiteral("Delete"));
            connect(trash, &QAbstractButton::clicked, this, [this, size] { remove(size); });
            l->addWidget(trash);
        } else {
            // A recorded failure relabels Download as Try Again.
            const bool failed = m_errors.contains(size);
            QPushButton* get = addButton(QStringLiteral("download"), failed ? QStringLiteral("Try Again") : QStringLiteral("Download"),
                                         [this, size] { download(size); });
            get->setIcon(Icons::tintedIcon(QStringLiteral("arrow.down.circle"), Style::primaryText(pal), 12));
            get->setEnabled(!busy);
            addButton(QStringLiteral("import"), QStringLiteral("Use File\u2026"), [this, size] {
                const QString path = pickModelFile ? pickModelFile() : QString();
                if (!path.isEmpty())
                    importFile(size, path);
            })->setEnabled(!busy);
        }
        // The error text is added below the row in any of the three cases.
        if (m_errors.contains(size)) {
            auto* error = makeLabel(m_errors.value(size), Style::font(11), Style::named(Style::Named::red, Style::isDark(pal)), row);
            error->setObjectName(QStringLiteral("error"));
            error->setWordWrap(true);
            outer->addWidget(error);
        }
        m_rows->addWidget(row);
    }
}

void ModelsTab::watch(ModelSize size, const QFuture<void>& load)
{
    // The previous error for this size is cleared before the new attempt.
    m_errors.remove(size);
    auto* watcher = new QFutureWatcher<void>(this);
    // The tab may be destroyed before the load finishes; the handler then only frees the watcher.
    QPointer<ModelsTab> self(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [self, watcher, size] {
        // Scheduled first, so the watcher is freed on every path.
        watcher->deleteLater();
        if (!self)
            return;
        WhisperKitService* speech = self->m_services.speech;
        try {
            // Rethrows any exception stored in the finished future, which the catches below sort.
            watcher->waitForFinished();
            // What loaded is what the next start loads.
            if (self->m_services.preferences && speech && speech->isModelLoaded() && speech->currentModelSize() == size)
                self->m_services.preferences->setActiveModelSize(size);
        } catch (const SpeechEngineError& e) {
            // A cancelled load records no error, so the row returns to its plain Download state.
            if (e.code() != SpeechEngineError::Code::cancelled)
                self->m_errors[size] = e.message();
        } catch (const SpeechError& e) {
            self->m_errors[size] = e.message();
        } catch (...) {
            self->m_errors[size] = QStringLiteral("The speech model could not be loaded.");
        }
        // Runs on every outcome, so the row leaves its progress state.
        self->refresh();
    });
    watcher->setFuture(load);
    // Rebuilds right away, so the row switches to progress.
    refresh();
}

void ModelsTab::download(ModelSize size)
{
    // Ignored when there is no service or a load is already running.
    if (!m_services.speech || m_services.speech->loadingSize())
        return;
    watch(size, m_services.speech->loadModel(size));
}

void ModelsTab::importFile(ModelSize size, const QString& path)
{
    if (!m_services.speech || m_services.speech->loadingSize())
        return;
    watch(size, m_services.speech->importModel(path, size));
}

void ModelsTab::cancelDownload()
{
    if (m_services.speech)
        m_services.speech->cancelLoad();
}

void ModelsTab::remove(ModelSize size)
{
    WhisperKitService* speech = m_services.speech;
    if (!speech)
        return;
    const QString name = modelstatus::sizeName(size);
    const bool inUse = speech->isModelLoaded() && speech->currentModelSize() == size;
    std::optional<ModelSize> fallback;
    // Keeps the last other size the service lists as on disk.
    for (ModelSize other : speech->availableModels())
        if (other != size)
            fallback = other;
    QString text;
    // There are three messages: not in use; in use with another model on disk; in use with no
    // other model.
    if (!inUse)
        text = QStringLiteral("The %1 model will be removed from this computer. You can download it again later.").arg(name);
    else if (fallback)
        text = QStringLiteral("The %1 model is the one dictation uses. Wendra will switch to the %2 model, which is "
                              "already on this computer.")
                   .arg(name, modelstatus::sizeName(*fallback));
    else
        text = QStringLiteral("The %1 model is the one dictation uses. Dictation will not work until you download a "
                              "model or choose a model file here; the next time Wendra starts it downloads the %1 "
                              "model again.")
                   .arg(name);
    // Without a confirm callback, deletion proceeds without asking.
    if (confirm && !confirm(QStringLiteral("Delete the %1 model?").arg(name), text))
        return;
    m_errors.remove(size);
    speech->deleteModel(size);
    // Loading the fallback goes through download, whose watch refreshes the rows; otherwise the
    // rows are rebuilt here.
    if (inUse && fallback)
        download(*fallback);
    else
        refresh();
}
