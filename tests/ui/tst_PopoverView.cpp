#include "core/NotificationCenter.h"
#include "output/SyncService.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/KeyValueStore.h"
#include "settings/UserPreferences.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/MenuBarView.h"
#include "ui/TrayPopover.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Services {
    MemoryKeyValueStore store;
    UserPreferences preferences{store, qtTimerFactory()};
    SyncService formats{store};
    TranscriptionHistoryManager history{[] { return QDateTime::currentDateTime(); }};
    MenuBarServices view() { return {nullptr, &preferences, &history, &formats}; }
};

// A recogniser that hears nothing: the popover only asks whether one is loaded.
struct SilentRecognizer : SpeechRecognizer {
    QStringList transcribe(const std::vector<float>&, const DecodingOptions&, const std::shared_ptr<std::atomic_bool>&) override
    {
        return {};
    }
    void prewarm() override {}
};

FormatTemplate custom(const QString& name)
{
    FormatTemplate t;
    t.id = QUuid::createUuid();
    t.name = name;
    t.systemPrompt = QStringLiteral("p");
    t.createdAt = t.updatedAt = QDateTime::currentDateTimeUtc();
    return t;
}

QStringList visibleTexts(QWidget* root)
{
    QStringList texts;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty())
            texts << l->text();
    return texts;
}

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

}  // namespace

// The tray popover's content against real preferences, formats and history.
class TestPopoverView : public QObject {
    Q_OBJECT
private slots:
    void statusRowFollowsTheState()
    {
        Services s;
        MenuBarView view(s.view());
        view.setState(AppState::recording);
        QVERIFY(visibleTexts(&view).contains(QStringLiteral("Listening\u2026")));
        view.setState(AppState::idle);
        QVERIFY(visibleTexts(&view).contains(QStringLiteral("Ready")));
    }

    void idleSaysReadyOnlyWithALoadedModel()
    {
        Services s;
        QTemporaryDir models;
        WhisperKitService::Config c;
        c.modelsDirectory = models.path();
        c.downloadBaseUrl = [] { return QStringLiteral("http://127.0.0.1:1"); };  // offline
        c.openModel = [](const QString&, const QByteArray&) -> std::unique_ptr<SpeechRecognizer> {
            return std::make_unique<SilentRecognizer>();
        };
        WhisperKitService speech(c);
        MenuBarServices services = s.view();
        services.speech = &speech;
        MenuBarView view(services);
        view.setState(AppState::idle);
        const QString noModel = QStringLiteral("No speech model: see Settings \u2192 Models");
        QCOMPARE(view.statusText(), noModel);
        view.setState(AppState::recording);
        QCOMPARE(view.statusText(), QStringLiteral("Listening\u2026"));
        view.setState(AppState::idle);

        QFuture<void> failing = speech.loadModel(ModelSize::small);
        QCOMPARE(view.statusText(), QStringLiteral("Loading speech model\u2026"));
        QTRY_VERIFY_WITH_TIMEOUT(failing.isFinished(), 20000);
        QTRY_COMPARE(view.statusText(), noModel);  // a failed download is no "Ready"

        QDir().mkpath(speech.modelFolder(ModelSize::small));
        QFile file(speech.modelFile(ModelSize::small));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("stand-in");
        file.close();
        speech.loadModel(ModelSize::small);
        QTRY_COMPARE(view.statusText(), QStringLiteral("Ready"));
    }

    void formatMenuMarksTheChoiceAndStoresIt()
    {
        Services s;
        MenuBarView view(s.view());
        QCOMPARE(view.formatLabelText(), QStringLiteral("Raw"));
        std::unique_ptr<QMenu> menu(view.buildFormatMenu(nullptr));
        int separators = 0;
        for (QAction* a : menu->actions())
            separators += a->isSeparator() ? 1 : 0;
        QCOMPARE(separators, 1);
        QVERIFY(!actionNamed(menu.get(), QStringLiteral("Raw"))->icon().isNull());  // the check mark
        QVERIFY(actionNamed(menu.get(), QStringLiteral("Clean"))->icon().isNull());
        actionNamed(menu.get(), QStringLiteral("Summary"))->trigger();
        QCOMPARE(s.preferences.selectedFormatId(), FormatTemplate::builtinTemplates().at(4).id);
        QCOMPARE(view.formatLabelText(), QStringLiteral("Summary"));
        // No formatting service is set: choosing "Summary" warns at once.
        QVERIFY2(view.formatWarningText().contains(QStringLiteral("\u201cSummary\u201d")),
                 qPrintable(view.formatWarningText()));
        s.preferences.setFormattingServiceUrl(QStringLiteral("https://format.example.org"));
        QCOMPARE(view.formatWarningText(), QString());
        s.preferences.setFormattingServiceUrl(QString());
        // Choosing Raw stores no id at all, and needs no service.
        menu.reset(view.buildFormatMenu(nullptr));
        actionNamed(menu.get(), QStringLiteral("Raw"))->trigger();
        QCOMPARE(s.preferences.selectedFormatId(), std::optional<QUuid>());
        QCOMPARE(view.formatWarningText(), QString());
    }

    void aDeletedCustomFormatFallsBackToRaw()
    {
        Services s;
        const FormatTemplate notes = custom(QStringLiteral("Notes"));
        s.formats.addFormat(notes);
        QTRY_COMPARE(s.formats.formats().size(), 1);
        MenuBarView view(s.view());
        std::unique_ptr<QMenu> menu(view.buildFormatMenu(nullptr));
        int separators = 0;
        for (QAction* a : menu->actions())
            separators += a->isSeparator() ? 1 : 0;
        QCOMPARE(separators, 2);
        actionNamed(menu.get(), QStringLiteral("Notes"))->trigger();
        QCOMPARE(view.formatLabelText(), QStringLiteral("Notes"));
        s.formats.deleteFormat(notes.id);
        QTRY_COMPARE(view.formatLabelText(), QStringLiteral("Raw"));
        menu.reset(view.buildFormatMenu(nullptr));
        for (QAction* a : menu->actions())
            QVERIFY2(a->icon().isNull() || a->text().endsWith(QStringLiteral("...")), qPrintable(a->text()));
    }

    void recentListShowsRecordsClearsAndCopiesTheFullText()
    {
        Services s;
        MenuBarView view(s.view());
        view.resize(view.sizeHint());
        QVERIFY(visibleTexts(&view).contains(QStringLiteral("No transcriptions yet")));
        QVERIFY(!view.clearButton()->isVisibleTo(&view));

        const QString longText = QString(300, QLatin1Char('a')).replace(QRegularExpression("(a{7})"), "\\1 ");
        s.history.add(QStringLiteral("short one"), QStringLiteral("None"));
        s.history.add(longText, QStringLiteral("Clean"));
        QCOMPARE(view.recentRows().size(), 2);
        QVERIFY(view.clearButton()->isVisibleTo(&view));
        const QStringList texts = visibleTexts(&view);
        QVERIFY(texts.contains(QStringLiteral("(Clean)")));
        QVERIFY(!texts.contains(QStringLiteral("(None)")));  // "None" shows only the time

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        view.recentRows().first()->click();  // newest first: the long one
        QCOMPARE(QGuiApplication::clipboard()->text(), longText);

        static_cast<QAbstractButton*>(view.clearButton())->click();
        QVERIFY(s.history.records().isEmpty());
        QCOMPARE(view.recentRows().size(), 0);
        QVERIFY(!view.clearButton()->isVisibleTo(&view));
    }

    void settingsEntryPostsOpenSettingsAndClosesThePopover()
    {
        Services s;
        TrayPopover popover(s.view());
        int posted = 0;
        QObject context;
        NotificationCenter::shared().addObserver(Notifications::openSettings, &context, [&](const QVariantMap&) { ++posted; });
        popover.showAt(QRect(1800, 0, 24, 24));
        QVERIFY(popover.isShown());
        std::unique_ptr<QMenu> menu(popover.view()->buildFormatMenu(nullptr));
        actionNamed(menu.get(), QStringLiteral("Manage Formats..."))->trigger();
        QVERIFY(!popover.isShown());
        QTRY_COMPARE(posted, 1);
    }

    void settingsAndQuitKeysAreShownAndWork()
    {
        Services s;
        TrayPopover popover(s.view());
        int settings = 0, quits = 0;
        popover.view()->onOpenSettings = [&] { ++settings; };
        popover.view()->onQuit = [&] { ++quits; };
        const QStringList texts = visibleTexts(popover.view());
        QVERIFY2(texts.contains(QStringLiteral("Ctrl+,")) && texts.contains(QStringLiteral("Ctrl+Q")), qPrintable(texts.join('|')));
        QVERIFY2(!texts.join(QString()).contains(QChar(0x2318)), qPrintable(texts.join('|')));

        popover.showAt(QRect(1800, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QTest::keyClick(&popover, Qt::Key_Q);  // a plain Q does nothing
        QCOMPARE(quits, 0);
        QTest::keyClick(&popover, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits, 1);
        QTest::keyClick(&popover, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(settings, 1);
        QVERIFY(!popover.isShown());  // settings open in their own window
    }

    void popoverHangsUnderTheIconInsideTheScreen_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("topLeft");
        const QRect area(0, 24, 1920, 1056);
        Q_UNUSED(area);
        QTest::newRow("top right tray: under it, pulled inside") << QRect(1890, 0, 24, 24) << QPoint() << QPoint(1920 - 320 - 4, 28);
        QTest::newRow("top middle") << QRect(950, 0, 20, 24) << QPoint() << QPoint(800, 28);
        QTest::newRow("bottom panel: above it") << QRect(950, 1056, 20, 24) << QPoint() << QPoint(800, 1056 - 400 - 4);
        QTest::newRow("no icon: by the pointer") << QRect() << QPoint(500, 100) << QPoint(340, 108);
    }
    void popoverHangsUnderTheIconInsideTheScreen()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, topLeft);
        QCOMPARE(TrayPopover::placement(icon, pointer, QRect(0, 24, 1920, 1056)), topLeft);
    }

    void aSecondClickOnTheIconClosesThePopover()
    {
        Services s;
        TrayPopover popover(s.view());
        popover.toggle(QRect(1800, 0, 24, 24));
        QVERIFY(popover.isShown());
        popover.toggle(QRect(1800, 0, 24, 24));
        QVERIFY(!popover.isShown());
        popover.toggle(QRect(1800, 0, 24, 24));
        QVERIFY(popover.isShown());
        // The click on the icon first closes the pop-up as a click outside;
        // the icon's own toggle that follows must not open it again.
        popover.hide();
        popover.toggle(QRect(1800, 0, 24, 24));
        QVERIFY(!popover.isShown());
        QCOMPARE(popover.size(), QSize(320, 400));
    }
};

QTEST_MAIN(TestPopoverView)
#include "tst_PopoverView.moc"
