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
#include "ui/models/ChordPopupViewModel.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <map>

namespace {

QString outDir;
QStringList wanted;

bool want(const QString& name)
{
    return wanted.isEmpty() || wanted.contains(name);
}

void settle(int ms = 150)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(const QImage& image, const QString& name)
{
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    image.save(path);
    QTextStream(stdout) << path << '\n';
}

// A widget's own rendering, composed on a plain desktop-like backdrop.
QImage onBackdrop(QWidget* w, int margin = 24, QColor backdrop = QColor(0x5B, 0x6C, 0x86))
{
    const QPixmap shot = w->grab();
    const QSize logical = shot.size() / shot.devicePixelRatio();
    QImage img(logical + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    img.fill(backdrop);
    QPainter p(&img);
    p.drawPixmap(margin, margin, shot);
    return img;
}

QImage plain(QWidget* w)
{
    return w->grab().toImage();
}

struct Fixture {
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
        preferences.setSelectedFormatId(FormatTemplate::builtinTemplates().at(1).id);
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

    MenuBarServices services() { return {nullptr, &preferences, &history, &formats}; }
};

void overlay()
{
    RecordingOverlayController controller;
    RecordingOverlayViewModel* vm = controller.overlayViewModel();
    vm->startRecording();
    vm->setAudioLevel(0.0f);
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-listening"));
    vm->setAudioLevel(0.62f);
    vm->setElapsedSeconds(4);
    vm->setLiveText(QStringLiteral("So I think we should push the deadline to next Friday"));
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-live"));
    vm->setAudioLevel(0.0f);
    vm->setElapsedSeconds(9);
    vm->setLiveText(QStringLiteral("So I think we should push the deadline to next Friday and add two more engineers to the team."));
    vm->setIsFinalized(true);
    settle(250);
    save(onBackdrop(controller.panel(), 0), QStringLiteral("overlay-final"));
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
    controller.panel()->ensurePolished();
    save(onBackdrop(controller.panel()), QStringLiteral("chord-popup-processing"));
    vm->setResultText(QStringLiteral("Je pense que nous devrions repousser la date limite à vendredi prochain et ajouter "
                                     "deux ingénieurs de plus à l'équipe."));
    vm->setIsProcessing(false);
    save(onBackdrop(controller.panel()), QStringLiteral("chord-popup-translate"));
    vm->reset();
    vm->setActionName(QStringLiteral("Summarize"));
    vm->setResultText(QStringLiteral("The deadline moves to next Friday and two more engineers join the team."));
    save(onBackdrop(controller.panel()), QStringLiteral("chord-popup-summarize"));
}

void popover()
{
    Fixture f;
    TrayPopover popover(f.services());
    popover.view()->setState(AppState::idle);
    popover.adjustSize();
    save(plain(&popover), QStringLiteral("popover"));
    popover.view()->setState(AppState::recording);
    save(plain(&popover), QStringLiteral("popover-recording"));
    // The format menu, opened under its button.
    popover.view()->setState(AppState::idle);
    popover.move(40, 40);
    popover.show();
    settle();
    QMenu* menu = popover.view()->buildFormatMenu(&popover);
    menu->ensurePolished();
    menu->adjustSize();
    save(plain(menu), QStringLiteral("popover-format-menu"));
    delete menu;
    popover.hide();
    f.history.clear();
    save(plain(&popover), QStringLiteral("popover-empty"));
}

void formatEditor()
{
    FormatEditorDialog create(std::nullopt);
    create.adjustSize();
    save(plain(&create), QStringLiteral("format-editor-new"));
    FormatEditorDialog starter(std::nullopt);
    starter.chooseStarter(7);  // Git Commit
    save(plain(&starter), QStringLiteral("format-editor-starter"));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wendra"));
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        QTextStream(stderr) << "usage: wendra-ui-gallery <output folder> [name ...]\n";
        return 2;
    }
    outDir = args.first();
    wanted = args.mid(1);
    QDir().mkpath(outDir);
    const std::map<QString, std::function<void()>> pages{
        {QStringLiteral("overlay"), overlay},
        {QStringLiteral("chord-popup"), chordPopup},
        {QStringLiteral("popover"), popover},
        {QStringLiteral("format-editor"), formatEditor},
    };
    for (const auto& [name, render] : pages)
        if (want(name))
            render();
    return 0;
}
