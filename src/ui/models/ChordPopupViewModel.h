#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

// Observable state of the chord popup. Main thread only.
class ChordPopupViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString resultText READ resultText WRITE setResultText NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setIsProcessing NOTIFY changed)
    Q_PROPERTY(QString actionName READ actionName WRITE setActionName NOTIFY changed)
    Q_PROPERTY(QString sourceLanguage READ sourceLanguage WRITE setSourceLanguage NOTIFY changed)
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    explicit ChordPopupViewModel(QObject* parent = nullptr);

    QString resultText() const { return m_resultText; }
    bool isProcessing() const { return m_isProcessing; }
    QString actionName() const { return m_actionName; }
    QString sourceLanguage() const { return m_sourceLanguage; }
    QString targetLanguage() const { return m_targetLanguage; }  // empty: none chosen yet
    // Shown instead of a result: why there is none, or what to do first.
    QString message() const { return m_message; }
    // The message names something set in Settings: the popup offers to open them.
    bool messageNeedsSettings() const { return m_messageNeedsSettings; }
    // A result is there to copy or paste.
    bool hasResult() const { return !m_isProcessing && !m_resultText.isEmpty(); }

    void setResultText(const QString& v);
    void setIsProcessing(bool v);
    void setActionName(const QString& v);
    void setSourceLanguage(const QString& v);
    void setTargetLanguage(const QString& v);
    void setMessage(const QString& message, bool needsSettings = false);
    // The user picked a language in the popup: sets it and emits languageChosen().
    void chooseSourceLanguage(const QString& code);
    void chooseTargetLanguage(const QString& code);

    void reset();
    // The popup was closed without a result being used (Escape, a click
    // outside, its close button): reset, and dismissed() so work for it stops.
    void dismiss();

    // Title shown in the header: the action name, or "Action".
    QString title() const;
    // Language pickers appear only for a translate action.
    bool showsLanguagePickers() const;

    static constexpr int panelWidth = 360;
    static constexpr int panelHeight = 280;
    // Top-left corner of the popup for a pointer at `point` (screen
    // coordinates, y growing downwards), kept inside the available area.
    static QPoint placement(QPoint point, std::optional<QRect> availableArea);

signals:
    void changed();
    void languageChosen();
    void dismissed();

private:
    QString m_resultText;
    bool m_isProcessing = false;
    QString m_actionName;
    QString m_sourceLanguage = QStringLiteral("auto");
    QString m_targetLanguage = QStringLiteral("en");
    QString m_message;
    bool m_messageNeedsSettings = false;
};
