#pragma once

#include "core/Cancellation.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class UserPreferences;

// "Text formatting" on the Models tab: who formats (automatic, the language
// model on this computer, the formatting service, an OpenAI-compatible
// server), a caption saying which one is in use, the recommended models with
// download progress, Cancel and Delete, "Use a GGUF File…", the server's
// address, model and API key (kept in the secret store; the note says when it
// can only be kept for the session), and "Try it", which formats a sample
// sentence with the provider in use and shows the answer and the time taken.
class TextFormattingSection : public QWidget {
    Q_OBJECT
public:
    explicit TextFormattingSection(UserPreferences* preferences, QWidget* parent = nullptr);
    ~TextFormattingSection() override;

    void refresh();
    void startDownload(const QString& modelId);
    void cancelDownload();
    void deleteModel(const QString& modelId);
    // Checks the file and tries it in a separate process (on a worker); when
    // it is a usable GGUF model it becomes the one used, else the note under
    // the button says why not (fileTried() either way).
    void useFile(const QString& path);
    bool isTryingFile() const { return m_fileTrial != nullptr; }
    void tryIt();

    QString captionText() const;
    QString tryResultText() const;
    bool isTrying() const { return m_trying; }

    // Replaceable in tests: a yes/no question, a GGUF file or empty.
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<QString()> pickModelFile;

    static inline const QString sampleSentence =
        QStringLiteral("um so i think we should uh meet on tuesday at ten and and go over the budget");

signals:
    void tryFinished();
    // The user chose the server: the page should bring `field` (the last of
    // the server's fields) into view.
    void serverFieldsWanted(QWidget* field);
    void fileTried();

private:
    void saveServer();

    UserPreferences* m_preferences;
    QComboBox* m_provider;
    QLabel* m_caption;
    QVBoxLayout* m_models;
    QLabel* m_fileNote;
    QLineEdit* m_baseUrl;
    QLineEdit* m_model;
    QLineEdit* m_apiKey;
    QLabel* m_keyNote;
    bool m_keyEdited = false;
    QPushButton* m_try;
    QLabel* m_tryResult;
    bool m_trying = false;

    QString m_downloading;  // model id
    qint64 m_received = 0;
    qint64 m_total = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<CancellationToken> m_fileTrial;  // the trial of a chosen file, while it runs
    QMap<QString, QString> m_errors;  // per model id
};
