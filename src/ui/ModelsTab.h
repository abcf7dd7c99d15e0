#pragma once

#include "settings/ModelSize.h"
#include "ui/SettingsServices.h"

#include <QFuture>

#include <QHash>
#include <QMap>
#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;
class TextFormattingSection;
class QVBoxLayout;

// Models: one row per model size (in use, Use, Download, Use File..., the
// running download's progress with Cancel, the last error with Try Again,
// Delete), a line saying which model dictation uses, and the "Text
// formatting" section (TextFormattingSection). The model in use keeps working while
// another one downloads; the size that loaded is stored as the active one.
class ModelsTab : public QWidget {
    Q_OBJECT
public:
    explicit ModelsTab(SettingsServices services, QWidget* parent = nullptr);

    // Redraws the rows from the service (files on disk, loads running).
    void refresh();
    bool isDownloading(ModelSize size) const;
    // Loads a size, downloading it when missing (Download, Use, Try Again).
    void download(ModelSize size);
    // Loads a ggml file the user picked as the model of `size` (Use File...).
    void importFile(ModelSize size, const QString& path);
    void cancelDownload();
    // Asks first (saying what happens next when it is the model in use).
    void remove(ModelSize size);

    // The error shown under a size's row, if any.
    QString errorText(ModelSize size) const { return m_errors.value(size); }
    // The line about the model in use.
    QString statusText() const;
    // For a size whose file is of another kind than the size's own (a file
    // the user brought, such as tiny.en in the Small place): "tiny.en,
    // 77 MB"; empty otherwise.
    QString ownFileDescription(ModelSize size) const;

    // Dialogs, replaceable in tests. confirm: a yes/no question (default a
    // message box); pickModelFile: a ggml file or empty (default a file dialog).
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<QString()> pickModelFile;

    // The "Text formatting" section below the speech models.
    TextFormattingSection* formatting() const { return m_formatting; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void watch(ModelSize size, const QFuture<void>& load);

    SettingsServices m_services;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows;
    QLabel* m_status = nullptr;
    TextFormattingSection* m_formatting = nullptr;
    QMap<ModelSize, QString> m_errors;
    mutable QHash<QString, QString> m_kinds;  // file (path, size, time) -> ownFileDescription
};
