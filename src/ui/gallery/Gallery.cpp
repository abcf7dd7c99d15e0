// Renders every window of the application with sample data into PNG files,
// for the documentation's screenshots:
//
//     wendra-ui-gallery <output folder> [name ...]
//
// Runs on any Qt platform; scripts/screenshots.sh runs it on a private X
// server. The services it shows are private instances on in-memory stores,
// so the user's settings are never read or changed.
#include "output/FormatTemplate.h"
#include "output/SyncService.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/KeyValueStore.h"
#include "settings/UserPreferences.h"
#include "ui/ChordPopupController.h"
#include "ui/ChordPopupView.h"
#include "ui/FormatEditorDialog.h"
#include "ui/MenuBarView.h"
#include "ui/RecordingOverlayController.h"
#include "ui/TrayPopover.h"
#include "ui/ModelsTab.h"
#include "ui/TextFormattingSection.h"
#include "ui/models/ChordPopupViewModel.h"
#include "ui/models/RecordingOverlayViewModel.h"
#include "settings/AuthService.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/AccountTab.h"
#include "ui/DictionaryTab.h"
#include "ui/FormatsTab.h"
#include "ui/KeyCaptureDialog.h"
#include "ui/OnboardingModel.h"
#include "ui/OnboardingView.h"
#include "ui/SettingsWindow.h"
#include "ui/ShortcutsTab.h"

#include <QTabWidget>
#include <QTemporaryDir>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTextStream>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTimer>
#include <functional>
#include <map>

namespace {

// Both are set by main before any page renders.
QString outDir;
QStringList wanted;

bool want(const QString& name)
{
    // An empty list selects every page.
    return wanted.isEmpty() || wanted.contains(name);
}

void settle(int ms = 150)
{
    // Pumps events for ms milliseconds so timers, deferred layouts and queued calls run before a
    // capture; each processEvents call spends at most 20 ms.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(const QImage& image, const QString& name)
{
    // Each image is written as <name>.png in the output folder, and its path is printed on stdout.
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    image.save(path);
    QTextStream(stdout) << path << '\n';
}

// A widget's own rendering, composed on a plain desktop-like backdrop.
QImage onBackdrop(QWidget* w, int margin = 24, QColor backdrop = QColor(0x5B, 0x6C, 0x86))
{
    const QPixmap shot = w->grab();
    const QSize logical = shot.size() / shot.devicePixelRatio();
    // The image is the widget's logical size plus margin on every side; for example 300×100 with
    // margin 24 gives 348×148.
    QImage img(logical + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    img.fill(backdrop);
    QPainter p(&img);
    p.drawPixmap(margin, margin, shot);
    return img;
}

QImage plain(QWidget* w)
{
    // The widget alone, at the grab's device pixel ratio, without backdrop.
    return w->grab().toImage();
}

struct Fixture {
    // Members initialise in declaration order, so the store exists before the preferences and
    // formats that take it.
    MemoryKeyValueStore store;
    UserPreferences preferences{store, qtTimerFactory()};
    SyncService formats{store};
    TranscriptionHistoryManager history{[] { return QDateTime::currentDateTime(); }};

    Fixture()
    {
        FormatTemplate custom;
        custom.id = QUuid::createUuid();
        custom.name = QStringLiteral("Meeting Notes");
        custom.systemPrompt = QStringLiteral("Convert the following spoken text into structured meeting notes.");
        custom.createdAt = custom.updatedAt = QDateTime::currentDateTimeUtc();
        formats.addFormat(custom);
        settle(50);
        // Selects the second built-in template, which requires at least two.
        preferences.setSelectedFormatId(FormatTemplate::builtinTemplates().at(1).id);
        // Records are dated 42 s, 5 min 10 s and 31 min before now, so the history shows differing
        // relative times.
        const QDateTime now = QDateTime::currentDateTime();
        QList<TranscriptionRecord> records;
        records << TranscriptionRecord{QUuid::createUuid(),
                                       QStringLiteral("Let's move the review to Thursday afternoon and invite the design team as well, "
                                                      "so that everyone sees the new onboarding flow before it ships."),
                                       now.addSecs(-42), QStringLiteral("Clean")};
        records << TranscriptionRecord{QUuid::createUuid(), QStringLiteral("Buy oat milk and coffee beans."),
                                       now.addSecs(-5 * 60 - 10), QStringLiteral("None")};
        records << TranscriptionRecord{QUuid::createUuid(), QStringLiteral("The build is green again."),
                                       now.addSecs(-31 * 60), QStringLiteral("Raw")};
        history.setRecords(records);
    }

    // The first service is left null.
    MenuBarServices services() { return {nullptr, &preferences, &history, &formats}; }
};

void overlay()
{
    // The overlay is captured in four states from one controller: listening with no level, live
    // text, transcribing, and finalised text.
    RecordingOverlayController controller;
    RecordingOverlayViewModel* vm = controller.overlayViewModel();
    vm->startRecording();
    vm->setAudioLevel(0.0f);
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-listening"));
    vm->setAudioLevel(0.62f);
    vm->setElapsedSeconds(4);
    vm->setLiveText(QStringLiteral("So I think we should push the deadline to next Friday"));
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-live"));
    // Released: the recording is being transcribed.
    vm->setElapsedSeconds(6);
    // The transition is followed by a 250 ms settle so the panel has updated before the shot.
    controller.handleStateTransition(AppState::transcribing);
    settle(250);
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-transcribing"));
    vm->setAudioLevel(0.0f);
    vm->setElapsedSeconds(9);
    vm->setLiveText(QStringLiteral("So I think we should push the deadline to next Friday and add two more engineers to the team."));
    vm->setIsFinalized(true);
    settle(250);
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-final"));
    // Recording is stopped only after the last capture.
    vm->stopRecording();
}

void chordPopup()
{
    ChordPopupController controller;
    ChordPopupViewModel* vm = controller.viewModel();
    vm->setActionName(QStringLiteral("Translate"));
    vm->setIsProcessing(true);
    vm->setSourceLanguage(QStringLiteral("auto"));
    vm->setTargetLanguage(QStringLiteral("fr"));
    // Shown at a fixed screen point; the grab captures only the panel on a backdrop.
    controller.show(QPoint(400, 400), QStringLiteral("Translate"));
    settle();
    save(onBackdrop(controller.panel()), QStringLiteral("chord-popup-processing"));
    vm->setResultText(QStringLiteral("Je pense que nous devrions repousser la date limite à vendredi prochain et ajouter "
                                     "deux ingénieurs de plus à l'équipe."));
    vm->setIsProcessing(false);
    settle();
    save(onBackdrop(controller.panel()), QStringLiteral("chord-popup-translate"));
    // The popup is reset before the second action so the translate state does not carry over.
    vm->reset();
    vm->setActionName(QStringLiteral("Summarize"));
    vm->setResultText(QStringLiteral("The deadline moves to next Friday and two more engineers join the team."));
    settle();
    save(onBackdrop(controller.panel()), QStringLiteral("chord-popup-summarize"));
    controller.dismiss();
}

void popover()
{
    Fixture f;
    // The first shots grab the popover without showing it; adjustSize gives it its hinted size
    // first.
    TrayPopover popover(f.services());
    popover.view()->setState(AppState::idle);
    popover.adjustSize();
    save(plain(&popover), QStringLiteral("popover"));
    popover.view()->setState(AppState::recording);
    save(plain(&popover), QStringLiteral("popover-recording"));
    // The format menu, opened under its button.
    popover.view()->setState(AppState::idle);
    popover.move(40, 40);
    // The popover is shown before the menu is built.
    popover.show();
    settle();
    QMenu* menu = popover.view()->buildFormatMenu(&popover);
    menu->ensurePolished();
    menu->adjustSize();
    save(plain(menu), QStringLiteral("popover-format-menu"));
    // The menu is deleted by hand once grabbed.
    delete menu;
    popover.hide();
    // Clearing the history gives the empty state for the last shot.
    f.history.clear();
    save(plain(&popover), QStringLiteral("popover-empty"));
}

void formatEditor()
{
    // nullopt opens the editor for a new format.
    FormatEditorDialog create(std::nullopt);
    create.show();
    settle();
    save(plain(&create), QStringLiteral("format-editor-new"));
    create.hide();
    FormatEditorDialog starter(std::nullopt);
    starter.chooseStarter(7);  // Git Commit
    starter.show();
    settle();
    save(plain(&starter), QStringLiteral("format-editor-starter"));
    starter.hide();
}

OnboardingServices fakeOnboarding(bool granted, bool microphone, bool modelLoads)
{
    // Every service returns a fixed answer, so no device, permission or download is used.
    OnboardingServices s;
    s.inputAccessGranted = [granted] { return granted; };
    s.inputAccessProblem = [] { return QString(); };
    s.startKeyMonitor = [] {};
    s.microphoneAvailable = [microphone] { return microphone; };
    s.microphoneName = [] { return QStringLiteral("Built-in Audio Analog Stereo"); };
    s.loadSmallModel = [modelLoads](OnboardingServices::ModelProgress progress, OnboardingServices::ModelDone done) {
        // When the model loads, done is called at once with an empty string; otherwise only one
        // partial progress report is sent and done is never called, leaving the step mid-download.
        if (modelLoads)
            done(QString());
        else
            progress(123400000, 487601967);  // a download under way
    };
    s.isModelLoaded = [modelLoads] { return modelLoads; };
    // An empty connection means the onboarding never receives state changes.
    s.observeState = [](QObject*, std::function<void(AppState)>) { return QMetaObject::Connection(); };
    s.newestTranscription = [] { return std::optional<QString>(); };
    s.setup = desktopSetup(DesktopRoute::x11);
    return s;
}

QImage windowShot(QWidget* content, const QString& title)
{
    // The content with a plain title bar, as a window manager would frame it.
    const QPixmap shot = content->grab();
    const QSize size = shot.size() / shot.devicePixelRatio();
    const int bar = 28;
    // A 1 px frame on the left, right and bottom and a 28 px bar on top: the image is the content
    // size plus (2, 29).
    QImage img(size + QSize(2, bar + 1), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0xB8, 0xB8, 0xB8));
    QPainter p(&img);
    p.fillRect(QRect(1, 1, size.width(), bar - 1), QColor(0xE6, 0xE6, 0xE6));
    p.setPen(QColor(0x33, 0x33, 0x33));
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.drawText(QRect(1, 1, size.width(), bar - 1), Qt::AlignCenter, title);
    // A close button at the right, as most Linux window managers draw it.
    QPen pen(QColor(0x55, 0x55, 0x55));
    pen.setWidthF(1.6);
    p.setPen(pen);
    // The cross is centred 14 px from the right edge and half way down the bar, with arms 4 px
    // long.
    const QPoint c(size.width() - 14, bar / 2);
    p.drawLine(c + QPoint(-4, -4), c + QPoint(4, 4));
    p.drawLine(c + QPoint(4, -4), c + QPoint(-4, 4));
    p.drawPixmap(1, bar, shot);
    return img;
}

void onboarding()
{
    // One name per step, used in the file name, for example onboarding-3-model.
    const char* names[] = {"welcome", "accessibility", "microphone", "model", "test", "done"};
    for (int step = 0; step < OnboardingModel::totalSteps; ++step) {
        // A fresh model and view per step; input access is never granted, and the model fails to
        // load only on step 3 so that step shows a download.
        OnboardingModel model(fakeOnboarding(false, true, step != 3));
        OnboardingView view(&model);
        // With no animation the grab shows the reached page, not a transition.
        view.setAnimationDuration(0);
        for (int i = 0; i < step; ++i)
            model.goForward();
        // Step 4 gets a sample transcription to display.
        if (step == 4)
            model.setTestTranscription(QStringLiteral("Hello from Wendra, this is my first dictation."));
        settle(50);
        save(windowShot(&view, QStringLiteral("Welcome to Wendra")), QStringLiteral("onboarding-%1-%2").arg(step).arg(names[step]));
    }
}

struct SettingsFixture : Fixture {
    QTemporaryDir models;
    std::unique_ptr<WhisperKitService> speech;
    std::unique_ptr<DictionaryService> dictionary;
    AuthService auth;
    bool login = true;

    SettingsFixture()
    {
        WhisperKitService::Config config = WhisperKitService::defaultConfig();
        config.modelsDirectory = models.path();
        // The folder is created before the speech service is built from this config.
        QDir(models.path()).mkpath(QStringLiteral("openai_whisper-small"));
        speech = std::make_unique<WhisperKitService>(config);
        // The dictionary uses the same in-memory store as the preferences.
        dictionary = std::make_unique<DictionaryService>(store, DictionaryService::defaultPackDirectory());
        dictionary->installPack(QStringLiteral("medical"));
    }

    SettingsServices services()
    {
        SettingsServices s;
        s.preferences = &preferences;
        s.speech = speech.get();
        s.auth = &auth;
        s.formats = &formats;
        s.dictionary = dictionary.get();
        s.audioInputs = [] {
            return QList<QPair<QString, QString>>{{QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Microphone")}};
        };
        // Start-at-login reads and writes the fixture's flag, and setting it always reports
        // success.
        s.startAtLogin = [this] { return login; };
        s.setStartAtLogin = [this](bool on) {
            login = on;
            return true;
        };
        // Sign-in does nothing; the signed-in state is set directly later.
        s.signIn = [](QWidget*) {};
        return s;
    }
};

void settings()
{
    SettingsFixture f;
    SettingsView view(f.services());
    const QStringList names{"general", "models", "formats", "dictionary", "shortcuts", "account"};
    // The view sits in a 600×450 window so every tab is framed at the same size.
    QWidget window;
    window.resize(600, 450);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&view);
    window.show();
    for (int i = 0; i < names.size(); ++i) {
        // The index is cast to the tab enum, so names must follow the enum's order.
        view.selectTab(SettingsView::Tab(i));
        settle(80);
        save(windowShot(&window, QStringLiteral("Wendra Settings")), QStringLiteral("settings-%1").arg(names[i]));
    }
    // The Models tab scrolled down to its text formatting section.
    view.selectTab(SettingsView::Tab::models);
    // Scrolls until the child named "try-formatting" is visible with a 20 px vertical margin.
    view.modelsTab()->scrollArea()->ensureWidgetVisible(
        view.modelsTab()->formatting()->findChild<QWidget*>(QStringLiteral("try-formatting")), 0, 20);
    settle(80);
    save(windowShot(&window, QStringLiteral("Wendra Settings")), QStringLiteral("settings-models-text-formatting"));
    // Scrolls back so later shots of this tab start at the top.
    view.modelsTab()->scrollArea()->ensureVisible(0, 0);
    // Account, signed in.
    AuthUser user{QStringLiteral("248289761001"), QStringLiteral("jane.doe@example.com"), QStringLiteral("Jane Doe")};
    // Completes a sign-in directly for the signed-in account shot.
    f.auth.completeSignIn(user, user.displayName);
    view.selectTab(SettingsView::Tab::account);
    settle(80);
    save(windowShot(&window, QStringLiteral("Wendra Settings")), QStringLiteral("settings-account-signed-in"));
    // The sheets.
    view.dictionaryTab()->openEditor(std::nullopt);
    settle(80);
    // The editor is captured only if opening it produced one.
    if (auto* editor = view.dictionaryTab()->editor()) {
        save(plain(editor), QStringLiteral("dictionary-entry-editor"));
        editor->closeSheet();
    }
    // Opens the capture sheet for the second chord shortcut, which must exist.
    view.shortcutsTab()->remap(f.preferences.chordShortcuts().at(1));
    settle(80);
    if (auto* sheet = view.shortcutsTab()->captureSheet()) {
        save(plain(sheet), QStringLiteral("key-capture-waiting"));
        // A simulated key press shows the captured state.
        sheet->keyPressed(QStringLiteral("T"));
        save(plain(sheet), QStringLiteral("key-capture-captured"));
        sheet->closeSheet();
    }
    window.hide();
    // window is destroyed before view, being declared later, and would delete its child; detaching
    // the view first keeps the stack object from being deleted twice.
    layout->removeWidget(&view);
    view.setParent(nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wendra"));
    // Arguments after the program name: the output folder, then optional page names.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        QTextStream(stderr) << "usage: wendra-ui-gallery <output folder> [name ...]\n";
        // Without an output folder the usage is printed and the exit code is 2.
        return 2;
    }
    outDir = args.first();
    wanted = args.mid(1);
    // The folder and any missing parents are created before rendering.
    QDir().mkpath(outDir);
    // std::map orders pages by name, so they render alphabetically: chord-popup, format-editor,
    // onboarding, overlay, popover, settings.
    const std::map<QString, std::function<void()>> pages{
        {QStringLiteral("overlay"), overlay},
        {QStringLiteral("chord-popup"), chordPopup},
        {QStringLiteral("popover"), popover},
        {QStringLiteral("format-editor"), formatEditor},
        {QStringLiteral("onboarding"), onboarding},
        {QStringLiteral("settings"), settings},
    };
    for (const auto& [name, render] : pages)
        if (want(name))
            render();
    return 0;
}
