#include "ui/ModelsTab.h"

#include "speech/engine/WhisperKitService.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString sizeOnly(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("~500 MB") : QStringLiteral("~1.5 GB");
}
}  // namespace

ModelsTab::ModelsTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(makeLabel(QStringLiteral("Whisper Models"), Style::font(13, QFont::Bold), Style::primaryText(pal), this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addWidget(makeLabel(QStringLiteral("Larger models are more accurate but slower and use more memory."),
                                Style::font(11), Style::secondaryText(pal), this));
    column->addSpacing(10);
    column->addWidget(makeLabel(QStringLiteral("Text Formatting"), Style::font(13, QFont::Bold), Style::primaryText(pal), this));
    column->addWidget(makeLabel(QStringLiteral("Done by the formatting service set under General \u2192 Microphone and Services; no "
                                               "local model needed."), Style::font(11),
                                Style::secondaryText(pal), this));
    column->addStretch(1);

    if (WhisperKitService* speech = m_services.speech) {
        connect(speech, &WhisperKitService::isModelLoadedChanged, this, &ModelsTab::refresh);
        connect(speech, &WhisperKitService::downloadProgressChanged, this, &ModelsTab::refresh);
        connect(speech, &WhisperKitService::currentModelSizeChanged, this, &ModelsTab::refresh);
    }
    refresh();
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
    const QList<ModelSize> onDisk = m_services.speech ? m_services.speech->availableModels() : QList<ModelSize>{};
    for (ModelSize size : ModelSizes::allCases()) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("model-row-") + ModelSizes::rawValue(size));
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 4, 0, 4);
        l->setSpacing(12);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        titles->addWidget(makeLabel(ModelSizes::label(size), Style::font(13, QFont::Medium), Style::primaryText(pal), row));
        titles->addWidget(makeLabel(sizeOnly(size), Style::font(11), Style::secondaryText(pal), row));
        l->addLayout(titles);
        l->addStretch(1);
        if (onDisk.contains(size)) {
            auto* right = new QHBoxLayout;
            right->setSpacing(8);
            right->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"),
                                             Style::named(Style::Named::green, Style::isDark(pal)), 16, row));
            auto* trash = new SymbolButton(QStringLiteral("trash"), Style::named(Style::Named::red, Style::isDark(pal)), 12, row);
            trash->setObjectName(QStringLiteral("delete"));
            trash->setToolTip(QStringLiteral("Delete"));
            connect(trash, &QAbstractButton::clicked, this, [this, size] { remove(size); });
            right->addWidget(trash);
            l->addLayout(right);
        } else if (isDownloading(size)) {
            // A download can take minutes: show that it runs.
            l->addWidget(new Spinner(16, row));
            l->addWidget(makeLabel(QStringLiteral("Downloading\u2026"), Style::font(11), Style::secondaryText(pal), row));
        } else {
            auto* button = new QPushButton(Icons::tintedIcon(QStringLiteral("arrow.down.circle"), Style::primaryText(pal), 12),
                                             QStringLiteral("Download"), row);
            button->setObjectName(QStringLiteral("download"));
            button->setFont(Style::font(11));
            connect(button, &QPushButton::clicked, this, [this, size] { download(size); });
            l->addWidget(button);
        }
        m_rows->addWidget(row);
    }
}

void ModelsTab::download(ModelSize size)
{
    if (!m_services.speech || isDownloading(size))
        return;
    m_downloading[size] = true;
    auto* watcher = new QFutureWatcher<void>(this);
    QPointer<ModelsTab> self(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [self, watcher, size] {
        watcher->deleteLater();
        if (!self)
            return;
        // An error leaves the row as it was: Download again.
        self->m_downloading[size] = false;
        self->refresh();
    });
    watcher->setFuture(m_services.speech->loadModel(size));
    refresh();
}

void ModelsTab::remove(ModelSize size)
{
    if (m_services.speech)
        m_services.speech->deleteModel(size);
    refresh();
}
