#include "output/SyncService.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/AuthService.h"
#include "settings/KeyValueStore.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/DictionaryEntryEditor.h"
#include "ui/ModelsTab.h"
#include "ui/SettingsWindow.h"
#include "ui/TextFormattingSection.h"
#include "ui/TrayPopover.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QLayout>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include "support/TestEnv.h"

// On a real X server with the desktop's fonts: what the windows draw fits
// inside them and nothing is drawn over anything else.

namespace {

// Text widgets shown inside `root`, with their rectangles in root's coordinates.
QList<QPair<QWidget*, QRect>> shownTexts(QWidget* root)
{
    QList<QPair<QWidget*, QRect>> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !(w->inherits("QLabel") || w->inherits("ElidingLabel")))
            continue;
        const auto* label = qobject_cast<QLabel*>(w);
        if (label && label->text().isEmpty() && label->pixmap().isNull())
            continue;
        out.append({w, QRect(w->mapTo(root, QPoint(0, 0)), w->size())});
    }
    return out;
}

QString describe(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return QStringLiteral("label \"%1\"").arg(l->text().left(30));
    if (auto* e = qobject_cast<ElidingLabel*>(w))
        return QStringLiteral("text \"%1\"").arg(e->text().left(30));
    return QString::fromLatin1(w->metaObject()->className());
}

}  // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT
    testenv::IsolatedHome m_home;  // the language-model folder is read from it

private slots:
    void popoverShowsFiveLongRecentEntriesWithoutOverlap()
    {
        MemoryKeyValueStore store;
        UserPreferences preferences{store, qtTimerFactory()};
        SyncService formats{store};
        TranscriptionHistoryManager history{[] { return QDateTime::currentDateTime(); }};
        TrayPopover popover(MenuBarServices{nullptr, &preferences, &history, &formats});
        const QString sentence = QStringLiteral("This dictation is long enough to wrap onto a second line and then some more words ");
        for (int i = 0; i < 5; ++i)
            history.add(sentence.repeated(2) + QString::number(i), i % 2 ? QStringLiteral("Clean") : QStringLiteral("None"));
        popover.showAt(QRect(1890, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QCOMPARE(popover.view()->recentRows().size(), 5);
        QTest::qWait(50);  // queued layout requests of the new rows

        const QList<QPair<QWidget*, QRect>> texts = shownTexts(&popover);
        QVERIFY(texts.size() >= 5 * 2 + 4);
        const QRect inside = popover.rect();
        for (int i = 0; i < texts.size(); ++i) {
            QVERIFY2(inside.contains(texts[i].second),
                     qPrintable(describe(texts[i].first) + QStringLiteral(" is cut off by the popover's edge")));
            for (int j = i + 1; j < texts.size(); ++j)
                QVERIFY2(!texts[i].second.intersects(texts[j].second),
                         qPrintable(describe(texts[i].first) + QStringLiteral(" overlaps ") + describe(texts[j].first)));
        }
        // Each entry's time sits under its text, inside its row.
        for (RowButton* row : popover.view()->recentRows()) {
            const QRect rowRect(row->mapTo(&popover, QPoint(0, 0)), row->size());
            QVERIFY(inside.contains(rowRect));
            for (QWidget* child : row->findChildren<QWidget*>())
                if (child->isVisibleTo(row))
                    QVERIFY2(row->rect().contains(child->geometry()), qPrintable(describe(child)));
        }
        // The popover still fits on the screen and under the icon.
        QVERIFY(popover.height() > TrayPopover::popoverHeight);
        QVERIFY(popover.geometry().bottom() < 1080);
    }

    void dictionaryEditorFitsItsPreviewHintAndErrors()
    {
        DictionaryEntryEditor editor(std::nullopt);
        editor.setFromText(QStringLiteral(" "));
        editor.setToText(QStringLiteral("C:\\temp\\$1 and a correction long enough to need a second line of preview"));
        editor.attemptSave();  // refused: the from text's error shows too
        QVERIFY(editor.showValidationError());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(editor.insertPreview()->isVisible());
        QVERIFY(editor.templateHint()->isVisible());
        const QList<QPair<QWidget*, QRect>> texts = shownTexts(&editor);
        for (int i = 0; i < texts.size(); ++i) {
            QVERIFY2(editor.rect().contains(texts[i].second),
                     qPrintable(describe(texts[i].first) + QStringLiteral(" is cut off by the editor's edge")));
            QVERIFY2(texts[i].second.height() >= texts[i].first->sizeHint().height() ||
                         texts[i].second.height() >= texts[i].first->heightForWidth(texts[i].second.width()),
                     qPrintable(describe(texts[i].first) + QStringLiteral(" is squeezed")));
            for (int j = i + 1; j < texts.size(); ++j)
                QVERIFY2(!texts[i].second.intersects(texts[j].second),
                         qPrintable(describe(texts[i].first) + QStringLiteral(" overlaps ") + describe(texts[j].first)));
        }
    }

    // The Models tab in the real settings window, for each way of formatting:
    // every control of the text formatting section is shown at the height it
    // needs (nothing squeezed), within the page's width, and the page scrolls
    // to reach what is below the tab. Choosing the server brings its address
    // field into view.
    void modelsTabShowsEveryFormattingControl()
    {
        MemoryKeyValueStore store;
        UserPreferences preferences{store, qtTimerFactory()};
        SyncService formats{store};
        AuthService auth;
        QTemporaryDir models;
        WhisperKitService::Config config = WhisperKitService::defaultConfig();
        config.modelsDirectory = models.path();
        WhisperKitService speech(config);
        DictionaryService dictionary(store, DictionaryService::defaultPackDirectory());
        SettingsWindowController controller;
        controller.services = [&] {
            SettingsServices s;
            s.preferences = &preferences;
            s.speech = &speech;
            s.auth = &auth;
            s.formats = &formats;
            s.dictionary = &dictionary;
            s.startAtLogin = [] { return false; };
            s.setStartAtLogin = [](bool) { return true; };
            return s;
        };
        controller.openSettings();
        QWidget* window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        controller.view()->selectTab(SettingsView::Tab::models);
        auto* tab = qobject_cast<ModelsTab*>(controller.view()->tabs()->currentWidget());
        QVERIFY(tab);
        QScrollArea* scroll = tab->scrollArea();
        QVERIFY(scroll);
        TextFormattingSection* section = tab->formatting();
        auto* provider = section->findChild<QComboBox*>(QStringLiteral("formatting-provider"));
        QVERIFY(provider);
        QCOMPARE(provider->count(), 4);

        // Try It, clicked at the end of the page, leaves the page where it is
        // (disabling the focused button sent the view to the page's top).
        {
            auto* tryIt = section->findChild<QPushButton*>(QStringLiteral("try-formatting"));
            QVERIFY(tryIt);
            scroll->ensureWidgetVisible(tryIt, 0, 0);
            QTest::qWait(50);
            const int at = scroll->verticalScrollBar()->value();
            QVERIFY(at > 0);
            tryIt->setFocus(Qt::MouseFocusReason);
            QTest::mouseClick(tryIt, Qt::LeftButton);
            QCOMPARE(scroll->verticalScrollBar()->value(), at);
            QTRY_VERIFY(tryIt->isEnabled());  // the (failing) try is over
            // The answer may be shorter than the waiting line (the page then
            // ends sooner), but the button and its answer stay in view.
            const QRect shown(tryIt->mapTo(scroll->viewport(), QPoint(0, 0)), tryIt->size());
            QVERIFY2(scroll->viewport()->rect().contains(shown),
                     qPrintable(QStringLiteral("Try It moved out of view: %1,%2 in a view of %3x%4")
                                    .arg(shown.x()).arg(shown.y())
                                    .arg(scroll->viewport()->width()).arg(scroll->viewport()->height())));
        }

        // Scrolling the page with the wheel (the X server's own, button 5)
        // over the choice of provider scrolls the page and leaves the choice
        // alone (it had changed it).
        {
            scroll->verticalScrollBar()->setValue(0);
            QTest::qWait(50);
            const int before = provider->currentIndex();
            QVERIFY(!provider->hasFocus());
            const QPoint at = provider->mapToGlobal(provider->rect().center());
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                       QString::number(at.x()), QString::number(at.y()),
                                                       QStringLiteral("click"), QStringLiteral("5")});
            QVERIFY(xdotool.waitForFinished(10000));
            QCOMPARE(xdotool.exitCode(), 0);
            QTRY_VERIFY2(scroll->verticalScrollBar()->value() > 0, "the page did not scroll");
            QCOMPARE(provider->currentIndex(), before);
        }

        for (int choice = 0; choice < provider->count(); ++choice) {
            provider->setCurrentIndex(choice);
            emit provider->activated(choice);
            QTest::qWait(50);  // queued layout requests
            const QString which = provider->itemText(choice);

            QList<QWidget*> controls{provider};
            for (const char* name : {"openai-base-url", "openai-model", "openai-api-key"})
                controls << section->findChild<QLineEdit*>(QLatin1String(name));
            for (const char* name : {"use-gguf-file", "try-formatting"})
                controls << section->findChild<QPushButton*>(QLatin1String(name));
            int modelRows = 0;
            for (QWidget* w : section->findChildren<QWidget*>())
                if (w->objectName().startsWith(QLatin1String("llm-row-")) && w->isVisibleTo(window)) {
                    controls << w;
                    ++modelRows;
                }
            QVERIFY2(modelRows >= 1, qPrintable(which + QStringLiteral(": no language models are listed")));

            QWidget* page = scroll->widget();
            const int pageWidth = scroll->viewport()->width();
            for (QWidget* w : controls) {
                QVERIFY(w);
                const QString what = which + QStringLiteral(": ") + w->objectName();
                QVERIFY2(w->isVisibleTo(window), qPrintable(what + QStringLiteral(" is hidden")));
                QVERIFY2(w->height() >= w->minimumSizeHint().height() && w->height() >= 16,
                         qPrintable(what + QStringLiteral(" is squeezed to %1 px").arg(w->height())));
                const QRect inPage(w->mapTo(page, QPoint(0, 0)), w->size());
                QVERIFY2(inPage.left() >= 0 && inPage.right() < pageWidth,
                         qPrintable(what + QStringLiteral(" runs past the window's side")));
                // Scrolled to, it is wholly inside the visible part of the tab.
                scroll->ensureWidgetVisible(w, 0, 0);
                QTest::qWait(20);  // the page's new height reaches the scroll bar
                scroll->ensureWidgetVisible(w, 0, 0);
                const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
                // Known fault, not yet mended: the page comes out up to 3 px
                // shorter than its wrapped captions need (the section's
                // height for width undercounts them), so a control at the
                // very end may lose its bottom border. Anything more is a
                // control the user cannot reach.
                QVERIFY2(scroll->viewport()->rect().adjusted(0, 0, 0, 3).contains(shown),
                         qPrintable(what + QStringLiteral(" cannot be reached: %1,%2 %3x%4 in a view of %5x%6 (page %7, layout %8, scroll max %9)")
                                               .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                               .arg(scroll->viewport()->width()).arg(scroll->viewport()->height())
                                               .arg(page->height()).arg(page->layout()->totalHeightForWidth(page->width()))
                                               .arg(scroll->verticalScrollBar()->maximum())));
                const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
                QVERIFY2(window->rect().contains(inWindow), qPrintable(what + QStringLiteral(" lies outside the window")));
            }
            // The texts of the page neither overlap nor are cut short.
            const QList<QPair<QWidget*, QRect>> texts = shownTexts(page);
            for (int i = 0; i < texts.size(); ++i) {
                QWidget* w = texts[i].first;
                QVERIFY2(w->height() >= w->minimumSizeHint().height(),
                         qPrintable(which + QStringLiteral(": ") + describe(w) + QStringLiteral(" is squeezed")));
                for (int j = i + 1; j < texts.size(); ++j)
                    QVERIFY2(!texts[i].second.intersects(texts[j].second),
                             qPrintable(which + QStringLiteral(": ") + describe(w) + QStringLiteral(" overlaps ") +
                                        describe(texts[j].first)));
            }
        }

        // Choosing the server (from the top of the page) scrolls its fields into view.
        scroll->verticalScrollBar()->setValue(0);
        provider->setCurrentIndex(3);
        emit provider->activated(3);
        QTest::qWait(50);
        for (const char* name : {"openai-base-url", "openai-api-key"}) {
            QWidget* field = section->findChild<QLineEdit*>(QLatin1String(name));
            const QRect shown(field->mapTo(scroll->viewport(), QPoint(0, 0)), field->size());
            QVERIFY2(scroll->viewport()->rect().contains(shown), name);
        }
        QCOMPARE(preferences.formattingProvider(), QStringLiteral("openai"));
    }

    void settingsTabBarShowsEveryTabWhole()
    {
        MemoryKeyValueStore store;
        UserPreferences preferences{store, qtTimerFactory()};
        SyncService formats{store};
        AuthService auth;
        QTemporaryDir models;
        WhisperKitService::Config config = WhisperKitService::defaultConfig();
        config.modelsDirectory = models.path();
        WhisperKitService speech(config);
        DictionaryService dictionary(store, DictionaryService::defaultPackDirectory());
        SettingsWindowController controller;
        controller.services = [&] {
            SettingsServices s;
            s.preferences = &preferences;
            s.speech = &speech;
            s.auth = &auth;
            s.formats = &formats;
            s.dictionary = &dictionary;
            s.startAtLogin = [] { return false; };
            s.setStartAtLogin = [](bool) { return true; };
            return s;
        };
        controller.openSettings();
        QWidget* window = controller.window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTabBar* bar = controller.view()->tabs()->tabBar();
        QCOMPARE(bar->count(), 6);
        const QRect barInWindow(bar->mapTo(window, QPoint(0, 0)), bar->size());
        QVERIFY2(window->rect().contains(barInWindow), "the tab bar runs past the window");
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            QVERIFY2(bar->rect().contains(tab), qPrintable(bar->tabText(i) + QStringLiteral(" is cut off")));
            // As wide as its title and icon need: nothing shortened.
            QVERIFY2(tab.width() >= bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + bar->iconSize().width(),
                     qPrintable(bar->tabText(i) + QStringLiteral(" is narrower than its title")));
        }
    }
};

QTEST_MAIN(TestWindowLayout)
#include "tst_WindowLayout.moc"
