#pragma once

#include "app/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

// What onboarding talks to. shared() wires the application's services; tests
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
    // Loads the small model; `done` is called on the main thread afterwards.
    std::function<void(std::function<void()> done)> loadSmallModel;
    std::function<bool()> isModelLoaded;
    // Subscribes to the pipeline state (delivered on the main thread).
    std::function<QMetaObject::Connection(QObject* context, std::function<void(AppState)>)> observeState;
    // The newest transcription in the history, if any.
    std::function<std::optional<QString>()> newestTranscription;
    // The session kind, for instructions: "x11", "wayland", ...
    std::function<QString()> sessionType;

    static OnboardingServices shared();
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
    QString testTranscription() const { return m_testTranscription; }
    bool isTestRecording() const { return m_isTestRecording; }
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
    void startModelDownload();   // the model step's button
    void refreshMicrophone();

    // Instructions for the accessibility step, fitting the session.
    QString accessInstructions() const;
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

    OnboardingServices m_services;
    int m_currentStep = 0;
    bool m_accessibilityGranted = false;
    bool m_microphoneGranted = false;
    bool m_modelDownloaded = false;
    bool m_isDownloadingModel = false;
    QString m_testTranscription;
    bool m_isTestRecording = false;
    int m_testRecordingDuration = 0;
    QTimer m_pollTimer;
    QMetaObject::Connection m_stateConnection;
    bool m_testMonitorSet = false;
};
