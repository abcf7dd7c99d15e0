#pragma once

#include "core/AppState.h"
#include "platform/DesktopSetup.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include <optional>

class GlobalKeyMonitor;
class QWidget;

// What onboarding talks to. app() wires the application's services; tests
// and the screenshot gallery wire fakes.
struct OnboardingServices {
    // Whether the input backend observes and injects keys, and why not.
    std::function<bool()> inputAccessGranted;
    std::function<QString()> inputAccessProblem;
    // Starts (or retries) the key monitor.
    std::function<void()> startKeyMonitor;
    // Whether a capture device is present, and its name.
    std::function<bool()> microphoneAvailable;
    std::function<QString()> microphoneName;
    // Loads the small model, downloading it when missing. `progress` gets
    // the bytes received and the file's whole size (0 while unknown); `done`
    // gets why it failed in the user's words, empty on success. Both are
    // called on the main thread.
    using ModelProgress = std::function<void(qint64 received, qint64 total)>;
    using ModelDone = std::function<void(const QString& error)>;
    std::function<void(ModelProgress progress, ModelDone done)> loadSmallModel;
    // Takes a ggml model file the user already has (checked, copied into
    // the models folder) as the small model and loads it; `done` as above.
    std::function<void(const QString& path, ModelDone done)> importModelFile;
    // Asks the user for a model file; empty when they cancelled.
    std::function<QString(QWidget* parent)> pickModelFile;
    std::function<bool()> isModelLoaded;
    // Subscribes to the pipeline state (delivered on the main thread).
    std::function<QMetaObject::Connection(QObject* context, std::function<void(AppState)>)> observeState;
    // Subscribes to additions to the history (delivered on the main thread).
    std::function<QMetaObject::Connection(QObject* context, std::function<void()>)> observeHistory;
    // The newest transcription in the history, if any.
    std::function<std::optional<QString>()> newestTranscription;
    // What this desktop's route tells the user about setting it up (from
    // the desktop platform), and the custom shortcuts it can add (GNOME).
    DesktopSetup setup;
    // The hold key the desktop gives Wendra through its global shortcuts, in
    // the desktop's words ("Ctrl+Alt+Space"); empty when it gives none and
    // the route's own way (a desktop shortcut running wendra-cli) is in use.
    std::function<QString()> desktopHoldKey;
    // The application's services over its key monitor and this desktop's
    // set-up text.
    static OnboardingServices app(GlobalKeyMonitor& keys, const DesktopSetup& setup);
};

// The state of the six onboarding steps and what moves it. Main thread only.
class OnboardingModel : public QObject {
    Q_OBJECT
public:
    static constexpr int totalSteps = 6;
    static inline const QString permissionTitle = QStringLiteral("Keyboard Access");
    static inline const QString permissionBody = QStringLiteral(
        "Wendra needs access to the keyboard to detect when you hold the spacebar and to type text into any app.");
    static inline const QString permissionGrantedLabel = QStringLiteral("Keyboard access granted");

    explicit OnboardingModel(OnboardingServices services, QObject* parent = nullptr);
    ~OnboardingModel() override;

    int currentStep() const { return m_currentStep; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool microphoneGranted() const { return m_microphoneGranted; }
    bool modelDownloaded() const { return m_modelDownloaded; }
    bool isDownloadingModel() const { return m_isDownloadingModel; }
    bool isImportingModel() const { return m_isImportingModel; }
    // The model step's heading and text: a download, or the file the user chose.
    bool modelFromFile() const { return m_modelFromFile; }
    QString modelStepTitle() const;
    QString modelStepText() const;
    // Bytes of the model downloaded so far and its whole size (0 while unknown).
    qint64 modelBytesReceived() const { return m_modelBytesReceived; }
    qint64 modelBytesTotal() const { return m_modelBytesTotal; }
    // Why the last download or import failed, in the user's words.
    QString modelError() const { return m_modelError; }
    // The line under the model step's spinner: "Downloading: 12.3 MB of
    // 487.6 MB", "Preparing model...", "Checking your model file...".
    QString modelProgressText() const;
    QString testTranscription() const { return m_testTranscription; }
    bool isTestRecording() const { return m_isTestRecording; }
    // The test recording has ended and its text is on its way: what is being
    // done with it ("Transcribing…", "Formatting…"); empty otherwise.
    QString testProcessingText() const { return m_testProcessingText; }
    int testRecordingDuration() const { return m_testRecordingDuration; }
    bool isPolling() const { return m_pollTimer.isActive(); }
    const OnboardingServices& services() const { return m_services; }

    // Navigation.
    bool showsBack() const;
    QString forwardTitle() const;  // "Get Started", "Continue", "Start Using Wendra"
    bool forwardEnabled() const;
    void goBack();
    void goForward();

    // The view came on screen / left it.
    void appeared();
    void disappeared();

    // Step actions.
    void retryInputAccess();     // the accessibility step's button
    void startModelDownload();   // the model step's Download / Retry buttons
    // "Use a Model File I Already Have": asks for a file, then imports it.
    void chooseModelFile(QWidget* dialogParent);
    void importModelFile(const QString& path);
    void refreshMicrophone();

    // Instructions for the accessibility step, fitting the session.
    QString accessInstructions() const;
    // How dictation is started on this desktop, when it is not the spacebar
    // (Wayland: the key the user binds); empty on X11. Shown even when access is fine.
    QString desktopGuide() const;
    // The test step's line: the spacebar, or the desktop's hold key.
    QString testPrompt() const;
    // GNOME: the onboarding can add the shortcuts, with the user's consent.
    bool canAddDesktopShortcuts() const;
    void addDesktopShortcuts();
    // The outcome of addDesktopShortcuts(), in words; empty before.
    QString desktopShortcutsResult() const { return m_shortcutsResult; }
    // What to check when no microphone is found.
    static QString microphoneHelp();

    // For tests and the gallery.
    void setStepForPreview(int step);
    void setTestTranscription(const QString& text);

signals:
    void changed();
    // The step changed; forward is +1 for Continue, -1 for Back.
    void stepChanged(int step, int direction);
    // "Start Using Wendra".
    void completed();

private:
    void setStep(int step, int direction);
    void enterStep(int step);
    void startPermissionPolling();
    void pollPermission();
    void setupTestKeyMonitor();
    void onState(AppState state);
    void takeNewestTranscription();
    void modelFinished(int request, const QString& error);

    OnboardingServices m_services;
    int m_currentStep = 0;
    bool m_accessibilityGranted = false;
    bool m_microphoneGranted = false;
    bool m_modelDownloaded = false;
    bool m_isDownloadingModel = false;
    bool m_isImportingModel = false;
    bool m_modelFromFile = false;  // the last load started was a file of the user's
    qint64 m_modelBytesReceived = 0;
    qint64 m_modelBytesTotal = 0;
    QString m_modelError;
    int m_modelRequest = 0;  // answers of older requests are ignored
    bool m_testHeardRecording = false;
    QMetaObject::Connection m_historyConnection;
    QString m_testTranscription;
    bool m_isTestRecording = false;
    QString m_testProcessingText;
    int m_testRecordingDuration = 0;
    QTimer m_pollTimer;
    QMetaObject::Connection m_stateConnection;
    bool m_testMonitorSet = false;
    QString m_shortcutsResult;
};
