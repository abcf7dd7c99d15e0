#include "ui/OnboardingModel.h"

#include "input/GlobalKeyMonitor.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/ModelSize.h"
#include "speech/engine/WhisperKitService.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>

OnboardingServices OnboardingServices::shared()
{
    OnboardingServices s;
    s.inputAccessGranted = [] { return GlobalKeyMonitor::shared().backend().canObserveAndInject(); };
    s.inputAccessProblem = [] { return GlobalKeyMonitor::shared().backend().problem(); };
    s.startKeyMonitor = [] { GlobalKeyMonitor::shared().start(); };
    s.microphoneAvailable = [] { return !QMediaDevices::audioInputs().isEmpty(); };
    s.microphoneName = [] { return QMediaDevices::defaultAudioInput().description(); };
    s.loadSmallModel = [](std::function<void()> done) {
        auto* watcher = new QFutureWatcher<void>();
        QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, [watcher, done] {
            watcher->deleteLater();
            if (done)
                done();
        });
        watcher->setFuture(WhisperKitService::shared().loadModel(ModelSize::small));
    };
    s.isModelLoaded = [] { return WhisperKitService::shared().isModelLoaded(); };
    s.observeState = [](QObject* context, std::function<void(AppState)> f) {
        return QObject::connect(&GlobalKeyMonitor::shared(), &GlobalKeyMonitor::currentStateChanged, context,
                                [f](AppState state) { f(state); }, Qt::QueuedConnection);
    };
    s.newestTranscription = []() -> std::optional<QString> {
        const auto records = TranscriptionHistoryManager::shared().records();
        if (records.isEmpty())
            return std::nullopt;
        return records.first().text;
    };
    s.sessionType = [] {
        const QString session = qEnvironmentVariable("XDG_SESSION_TYPE");
        if (!session.isEmpty())
            return session;
        return QGuiApplication::platformName() == QLatin1String("xcb") ? QStringLiteral("x11") : QGuiApplication::platformName();
    };
    return s;
}

OnboardingModel::OnboardingModel(OnboardingServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &OnboardingModel::pollPermission);
}

OnboardingModel::~OnboardingModel()
{
    if (m_stateConnection)
        disconnect(m_stateConnection);
}

bool OnboardingModel::showsBack() const
{
    return m_currentStep >= 1 && m_currentStep < totalSteps - 1;
}

QString OnboardingModel::forwardTitle() const
{
    if (m_currentStep == 0)
        return QStringLiteral("Get Started");
    if (m_currentStep >= totalSteps - 1)
        return QStringLiteral("Start Using Wendra");
    return QStringLiteral("Continue");
}

bool OnboardingModel::forwardEnabled() const
{
    return !(m_currentStep == 3 && !m_modelDownloaded);
}

void OnboardingModel::goBack()
{
    if (showsBack())
        setStep(m_currentStep - 1, -1);
}

void OnboardingModel::goForward()
{
    if (!forwardEnabled())
        return;
    if (m_currentStep >= totalSteps - 1) {
        emit completed();
        return;
    }
    if (m_currentStep == 2 && !m_microphoneGranted)
        refreshMicrophone();  // there is no prompt to wait for: look again, then go on
    setStep(m_currentStep + 1, +1);
}

void OnboardingModel::setStep(int step, int direction)
{
    m_currentStep = step;
    emit stepChanged(step, direction);
    enterStep(step);
    emit changed();
}

void OnboardingModel::setStepForPreview(int step)
{
    m_currentStep = step;
    emit stepChanged(step, 0);
    emit changed();
}

void OnboardingModel::setTestTranscription(const QString& text)
{
    m_testTranscription = text;
    emit changed();
}

void OnboardingModel::appeared()
{
    if (m_services.inputAccessGranted)
        m_accessibilityGranted = m_services.inputAccessGranted();
    enterStep(m_currentStep);
    emit changed();
}

void OnboardingModel::disappeared()
{
    m_pollTimer.stop();
}

void OnboardingModel::enterStep(int step)
{
    switch (step) {
    case 1:
        m_accessibilityGranted = m_services.inputAccessGranted && m_services.inputAccessGranted();
        if (!m_accessibilityGranted)
            startPermissionPolling();
        break;
    case 2:
        refreshMicrophone();
        break;
    case 3:
        if (!m_modelDownloaded && !m_isDownloadingModel)
            startModelDownload();
        break;
    case 4:
        setupTestKeyMonitor();
        break;
    default: break;
    }
}

void OnboardingModel::startPermissionPolling()
{
    m_pollTimer.start();
}

void OnboardingModel::pollPermission()
{
    const bool granted = m_services.inputAccessGranted && m_services.inputAccessGranted();
    m_accessibilityGranted = granted;
    if (granted) {
        m_pollTimer.stop();
        if (m_services.startKeyMonitor)
            m_services.startKeyMonitor();
    }
    emit changed();
}

void OnboardingModel::retryInputAccess()
{
    if (m_services.startKeyMonitor)
        m_services.startKeyMonitor();
    m_accessibilityGranted = m_services.inputAccessGranted && m_services.inputAccessGranted();
    if (!m_accessibilityGranted && !m_pollTimer.isActive())
        startPermissionPolling();
    emit changed();
}

void OnboardingModel::refreshMicrophone()
{
    m_microphoneGranted = m_services.microphoneAvailable && m_services.microphoneAvailable();
    emit changed();
}

void OnboardingModel::startModelDownload()
{
    m_isDownloadingModel = true;
    emit changed();
    if (!m_services.loadSmallModel) {
        m_isDownloadingModel = false;
        emit changed();
        return;
    }
    QPointer<OnboardingModel> self(this);
    m_services.loadSmallModel([self] {
        if (!self)
            return;
        self->m_modelDownloaded = self->m_services.isModelLoaded && self->m_services.isModelLoaded();
        self->m_isDownloadingModel = false;
        emit self->changed();
    });
}

void OnboardingModel::setupTestKeyMonitor()
{
    if (m_testMonitorSet || !m_services.observeState)
        return;
    m_testMonitorSet = true;
    m_stateConnection = m_services.observeState(this, [this](AppState s) { onState(s); });
}

void OnboardingModel::onState(AppState state)
{
    switch (state) {
    case AppState::recording: {
        m_isTestRecording = true;
        m_testRecordingDuration = 0;
        m_testTranscription.clear();
        // Each test timer stops itself on its first tick after the recording ended.
        auto* timer = new QTimer(this);
        timer->setInterval(1000);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (!m_isTestRecording) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            ++m_testRecordingDuration;
            emit changed();
        });
        timer->start();
        break;
    }
    case AppState::transcribing: m_isTestRecording = false; break;
    case AppState::idle:
        if (m_services.newestTranscription)
            if (const auto text = m_services.newestTranscription())
                m_testTranscription = *text;
        break;
    default: break;
    }
    emit changed();
}

QString OnboardingModel::accessInstructions() const
{
    const QString session = m_services.sessionType ? m_services.sessionType() : QString();
    const QString problem = m_services.inputAccessProblem ? m_services.inputAccessProblem() : QString();
    QString text;
    if (session == QLatin1String("wayland"))
        text = QStringLiteral("This is a Wayland session. Wendra watches the keyboard through X11: log in to an "
                              "\"Xorg\" or \"X11\" session, or run Wendra under XWayland with key events allowed.");
    else
        text = QStringLiteral("On X11 no permission is needed, but another program may hold the spacebar, or the "
                              "XTEST and RECORD extensions may be missing.");
    if (!problem.isEmpty())
        text = problem + QStringLiteral("\n") + text;
    return text;
}

QString OnboardingModel::microphoneHelp()
{
    return QStringLiteral("No microphone found. Check that one is plugged in and not muted, and that PulseAudio or "
                          "PipeWire is running (pactl list sources short).");
}
