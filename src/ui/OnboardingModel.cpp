/*
 * Drives the onboarding steps. OnboardingModel keeps the current step and the state each step
 * shows, and it reaches the rest of the program only through the OnboardingServices callbacks,
 * which app() fills from the key monitor, the speech service, the audio devices and the
 * transcription history. setStep() moves between steps, and enterStep() starts each step's work:
 * polling for input access, checking for a microphone, loading the small model, or watching
 * dictation for the test step. Each change is announced with changed(), and the view reads the
 * state back through the getters. Model loads carry a request number, so only the newest load's
 * outcome is kept.
 */
#include "ui/OnboardingModel.h"

#include "input/GlobalKeyMonitor.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/ModelSize.h"
#include "settings/UserPreferences.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/ModelStatus.h"

#include <QFileDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>

// The lambdas capture keys by reference, so the key monitor must outlive the returned services.
OnboardingServices OnboardingServices::app(GlobalKeyMonitor& keys, const DesktopSetup& setup)
{
    OnboardingServices s;
    s.inputAccessGranted = [&keys] { return keys.backend().canObserveAndInject(); };
    s.inputAccessProblem = [&keys] { return keys.backend().problem(); };
    s.startKeyMonitor = [&keys] { keys.start(); };
    // A microphone counts as available when the system lists any audio input; there is no
    // permission prompt to wait for.
    s.microphoneAvailable = [] { return !QMediaDevices::audioInputs().isEmpty(); };
    s.microphoneName = [] { return QMediaDevices::defaultAudioInput().description(); };
    // Runs a load of the small model, passing its progress and outcome on.
    auto watchLoad = [](QFuture<void> load, OnboardingServices::ModelProgress progress, OnboardingServices::ModelDone done) {
        WhisperKitService& speech = WhisperKitService::shared();
        // The watcher has no parent and deletes itself when the load finishes; it is also the
        // context of the progress connection, so that connection ends with it.
        auto* watcher = new QFutureWatcher<void>();
        if (progress)
            QObject::connect(&speech, &WhisperKitService::loadStatusChanged, watcher, [&speech, progress] {
                // Progress is passed on only while the service reports a size loading, so status
                // changes after the load do not show up as progress.
                if (speech.loadingSize())
                    progress(speech.downloadedBytes(), speech.downloadTotalBytes());
            });
        QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, [watcher, done] {
            watcher->deleteLater();
            QString error;
            try {
                // waitForFinished() rethrows an exception stored in the finished future, which
                // turns a failed load into an error message; on success the small size becomes the
                // active one.
                watcher->future().waitForFinished();
                UserPreferences::shared().setActiveModelSize(ModelSize::small);
            } catch (const SpeechError& e) {
                error = e.message();
            } catch (...) {
                error = QStringLiteral("The speech model could not be loaded.");
            }
            // done receives an empty string on success.
            if (done)
                done(error);
        });
        watcher->setFuture(load);
    };
    s.loadSmallModel = [watchLoad](OnboardingServices::ModelProgress progress, OnboardingServices::ModelDone done) {
        watchLoad(WhisperKitService::shared().loadModel(ModelSize::small), progress, done);
    };
    s.importModelFile = [watchLoad](const QString& path, OnboardingServices::ModelDone done) {
        // A chosen file is loaded as the small model and reports no byte progress.
        watchLoad(WhisperKitService::shared().importModel(path, ModelSize::small), {}, done);
    };
    s.pickModelFile = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Choose a Whisper Model File"), QString(),
                                            QStringLiteral("Whisper models in ggml format (*.bin);;All files (*)"));
    };
    s.isModelLoaded = [] { return WhisperKitService::shared().isModelLoaded(); };
    // Queued, so a state change is handled after the emitting code returns; the returned
    // connection lets the model disconnect later.
    s.observeState = [&keys](QObject* context, std::function<void(AppState)> f) {
        return QObject::connect(&keys, &GlobalKeyMonitor::currentStateChanged, context,
                                [f](AppState state) { f(state); }, Qt::QueuedConnection);
    };
    s.observeHistory = [](QObject* context, std::function<void()> f) {
        return QObject::connect(&TranscriptionHistoryManager::shared(), &TranscriptionHistoryManager::recordsChanged,
                                context, [f] { f(); }, Qt::QueuedConnection);
    };
    // The first record's text is taken as the newest; an empty history gives nothing.
    s.newestTranscription = []() -> std::optional<QString> {
        const auto records = TranscriptionHistoryManager::shared().records();
        if (records.isEmpty())
            return std::nullopt;
        return records.first().text;
    };
    s.desktopHoldKey = [&keys] { return keys.backend().desktopHoldKey(); };
    s.setup = setup;
    return s;
}

OnboardingModel::OnboardingModel(OnboardingServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    // While input access is missing, the permission poll runs once a second.
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &OnboardingModel::pollPermission);
}

OnboardingModel::~OnboardingModel()
{
    if (m_stateConnection)
        disconnect(m_stateConnection);
    if (m_historyConnection)
        disconnect(m_historyConnection);
}

bool OnboardingModel::showsBack() const
{
    // Back shows from step 1 up to the step before the last, so neither on the welcome step nor on
    // the final one.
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
    // Only step 3, the model step, can hold the user back: forward stays off there until a model
    // has loaded.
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

// stepChanged() goes out before enterStep() and changed() after it, so listeners of changed() see
// the state the step's work has set.
void OnboardingModel::setStep(int step, int direction)
{
    m_currentStep = step;
    emit stepChanged(step, direction);
    enterStep(step);
    emit changed();
}

// Shows a step without entering it, so no polling, load or monitor is started.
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
    // Access may have been granted while the window was hidden, so it is read again before the
    // current step is re-entered.
    if (m_services.inputAccessGranted)
        m_accessibilityGranted = m_services.inputAccessGranted();
    enterStep(m_currentStep);
    emit changed();
}

void OnboardingModel::disappeared()
{
    // Only the poll stops; a model load that is running keeps going.
    m_pollTimer.stop();
}

void OnboardingModel::enterStep(int step)
{
    switch (step) {
    case 1:
        // A missing service counts as not granted.
        m_accessibilityGranted = m_services.inputAccessGranted && m_services.inputAccessGranted();
        if (!m_accessibilityGranted)
            startPermissionPolling();
        break;
    case 2:
        refreshMicrophone();
        break;
    case 3:
        if (!m_modelDownloaded && m_services.isModelLoaded && m_services.isModelLoaded()) {
            m_modelDownloaded = true;  // a model is already there (sideloaded, or onboarding run again)
            break;
        }
        // A failure stays on screen until the user chooses Retry or a file.
        if (!m_modelDownloaded && !m_isDownloadingModel && m_modelError.isEmpty())
            startModelDownload();
        break;
    case 4:
        // The test step hooks into dictation once; later visits find the hooks already set.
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
    // Once access appears, polling stops and the key monitor starts; each tick announces the state
    // either way.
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
    // The monitor starts first, so the access check after it sees the result; polling resumes only
    // if it is not already running.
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
    if (m_modelDownloaded)
        return;
    // Each load gets a new request number, and callbacks of older loads compare unequal and are
    // dropped: if a download runs as request 3 and an import then starts as 4, only 4's outcome
    // reaches the screen.
    const int request = ++m_modelRequest;
    // Progress and error are reset before the service is called, so a stale byte count or error
    // does not show while the new load starts.
    m_isDownloadingModel = true;
    m_isImportingModel = false;
    m_modelFromFile = false;
    m_modelBytesReceived = 0;
    m_modelBytesTotal = 0;
    m_modelError.clear();
    emit changed();
    if (!m_services.loadSmallModel) {
        // Without a loader, the step ends through the same path as a failed load, so the request
        // check and flags are handled in one place.
        modelFinished(request, QStringLiteral("The speech model cannot be downloaded here."));
        return;
    }
    // QPointer lets the callbacks outlive the model; once it is destroyed, they do nothing.
    QPointer<OnboardingModel> self(this);
    m_services.loadSmallModel(
        [self, request](qint64 received, qint64 total) {
            // Progress from an older request, or after this load has finished, is ignored.
            if (!self || request != self->m_modelRequest || !self->m_isDownloadingModel)
                return;
            self->m_modelBytesReceived = received;
            self->m_modelBytesTotal = total;
            emit self->changed();
        },
        [self, request](const QString& error) {
            if (self)
                self->modelFinished(request, error);
        });
}

void OnboardingModel::chooseModelFile(QWidget* dialogParent)
{
    if (!m_services.pickModelFile)
        return;
    const QString path = m_services.pickModelFile(dialogParent);
    if (!path.isEmpty())
        importModelFile(path);
}

void OnboardingModel::importModelFile(const QString& path)
{
    // Replaces a download still running (the newest load wins).
    const int request = ++m_modelRequest;
    // Unlike startModelDownload(), this runs even when a model has already loaded, and it clears
    // m_modelDownloaded so forward stays off until the file has loaded.
    m_modelDownloaded = false;
    m_isDownloadingModel = true;
    m_isImportingModel = true;
    m_modelFromFile = true;
    m_modelBytesReceived = 0;
    m_modelBytesTotal = 0;
    m_modelError.clear();
    emit changed();
    if (!m_services.importModelFile) {
        modelFinished(request, QStringLiteral("A model file cannot be used here."));
        return;
    }
    QPointer<OnboardingModel> self(this);
    m_services.importModelFile(path, [self, request](const QString& error) {
        if (self)
            self->modelFinished(request, error);
    });
}

void OnboardingModel::modelFinished(int request, const QString& error)
{
    // Outcomes of superseded loads are ignored.
    if (request != m_modelRequest)
        return;
    m_isDownloadingModel = false;
    m_isImportingModel = false;
    // Success needs an empty error and a loaded model; a load that reports no error but leaves
    // nothing loaded gets the generic message, so afterwards exactly one of m_modelDownloaded and
    // a non-empty m_modelError holds.
    const bool loaded = m_services.isModelLoaded && m_services.isModelLoaded();
    m_modelDownloaded = error.isEmpty() && loaded;
    m_modelError = error;
    if (!m_modelDownloaded && m_modelError.isEmpty())
        m_modelError = QStringLiteral("The speech model could not be loaded.");
    emit changed();
}

QString OnboardingModel::modelStepTitle() const
{
    return m_modelFromFile ? QStringLiteral("Your Speech Model") : QStringLiteral("Download Speech Model");
}

QString OnboardingModel::modelStepText() const
{
    return m_modelFromFile ? QStringLiteral("Wendra transcribes on this computer with the model file you chose.")
                           : QStringLiteral("Wendra uses a local AI model for fast, private transcription. The small "
                                            "model works great for most users.");
}

QString OnboardingModel::modelProgressText() const
{
    // An import shows its own text regardless of byte counts; a download shows the preparing text
    // until the first byte arrives.
    if (m_isImportingModel)
        return QStringLiteral("Checking and copying your model file\u2026");
    if (m_modelBytesReceived > 0)
        return QStringLiteral("Downloading: ") + modelstatus::byteProgress(m_modelBytesReceived, m_modelBytesTotal);
    return QStringLiteral("Preparing model\u2026");
}

void OnboardingModel::setupTestKeyMonitor()
{
    // Set up once per model; the connections are kept so the destructor can drop them.
    if (m_testMonitorSet || !m_services.observeState)
        return;
    m_testMonitorSet = true;
    m_stateConnection = m_services.observeState(this, [this](AppState s) { onState(s); });
    if (m_services.observeHistory)
        m_historyConnection = m_services.observeHistory(this, [this] { takeNewestTranscription(); });
}

void OnboardingModel::takeNewestTranscription()
{
    // Only text dictated on the test step counts.
    if (m_currentStep != 4 || !m_testHeardRecording || !m_services.newestTranscription)
        return;
    // Only a text that differs from the one shown is announced.
    if (const auto text = m_services.newestTranscription(); text && *text != m_testTranscription) {
        m_testTranscription = *text;
        emit changed();
    }
}

void OnboardingModel::onState(AppState state)
{
    switch (state) {
    case AppState::recording: {
        // A new recording clears the previous test result and restarts the seconds counter.
        m_isTestRecording = true;
        m_testHeardRecording = true;
        m_testRecordingDuration = 0;
        m_testTranscription.clear();
        m_testProcessingText.clear();
        // Each test timer stops itself on its first tick after the recording ended.
        auto* timer = new QTimer(this);
        timer->setInterval(1000);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (!m_isTestRecording) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            // The counter gains one per tick while recording, so it shows whole seconds held.
            ++m_testRecordingDuration;
            emit changed();
        });
        timer->start();
        break;
    }
    case AppState::transcribing:
    case AppState::formatting:
        m_isTestRecording = false;
        // Processing text shows only after this monitor has seen a recording.
        if (m_testHeardRecording)
            m_testProcessingText = AppStates::statusText(state);
        break;
    case AppState::idle:
        m_isTestRecording = false;
        m_testProcessingText.clear();
        // On idle, the newest history entry becomes the result; takeNewestTranscription() replaces
        // it again if the history changes afterwards.
        if (m_testHeardRecording && m_services.newestTranscription)
            if (const auto text = m_services.newestTranscription())
                m_testTranscription = *text;
        break;
    default: break;
    }
    emit changed();
}

QString OnboardingModel::accessInstructions() const
{
    // A reported problem goes on its own line above the instructions; the desktop guide comes
    // first, with setup.accessText as the fallback when the guide is empty.
    const QString problem = m_services.inputAccessProblem ? m_services.inputAccessProblem() : QString();
    QString text = desktopGuide();
    if (text.isEmpty())
        text = m_services.setup.accessText;
    if (!problem.isEmpty())
        text = problem + QStringLiteral("\n") + text;
    return text;
}

QString OnboardingModel::desktopGuide() const
{
    if (!m_services.setup.guide)
        return {};
    // The guide receives the desktop's hold key, or an empty string when none is known.
    return m_services.setup.guide(m_services.desktopHoldKey ? m_services.desktopHoldKey() : QString());
}

QString OnboardingModel::testPrompt() const
{
    const QString holdKey = m_services.desktopHoldKey ? m_services.desktopHoldKey() : QString();
    // Without a hold key from the desktop, the prompt names the spacebar.
    if (!holdKey.isEmpty())
        return QStringLiteral("Hold %1 and speak. When you release, your words will appear below.").arg(holdKey);
    return QStringLiteral("Hold the spacebar and speak. When you release, your words will appear below.");
}

bool OnboardingModel::canAddDesktopShortcuts() const
{
    // Not needed where GNOME (48 and later) gives a hold key itself.
    return m_services.setup.addShortcuts && !(m_services.desktopHoldKey && !m_services.desktopHoldKey().isEmpty());
}

void OnboardingModel::addDesktopShortcuts()
{
    // Checked again, so a call while shortcuts are not offered does nothing.
    if (!canAddDesktopShortcuts())
        return;
    const QString error = m_services.setup.addShortcuts();
    // An empty error means success and shows setup.shortcutsAdded; otherwise the error text itself
    // is shown.
    m_shortcutsResult = error.isEmpty() ? m_services.setup.shortcutsAdded : error;
    emit changed();
}

QString OnboardingModel::microphoneHelp()
{
    return QStringLiteral("No microphone found. Check that one is plugged in and not muted, and that PulseAudio or "
                          "PipeWire is running (pactl list sources short).");
}
