#include "output/TextInjector.h"
#include "platform/DesktopSupport.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11InputBackend.h"
#include "settings/UserNotice.h"

#include <xcb/xcb.h>

#include <QClipboard>
#include <QMimeData>
#include <cstring>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <QtTest>

using desktop::KeyboardDriver;
using desktop::TargetWindow;

// Pasting into a real window of another process through the X clipboard and
// the backend's Ctrl+V.
class TestTextInjection : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<X11InputBackend> m_backend;
    KeyboardDriver m_keys;
    TargetWindow m_target;
    // Qt's clipboard, a keystroke given with each text.
    TextInjector m_injector{nullptr, {}};

    QClipboard* board() { return QGuiApplication::clipboard(); }
    TextInjector::Keystroke paste()
    {
        return [this] { m_backend->postPaste(); };
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (scripts/with-desktop.sh)");
        m_backend = std::make_unique<X11InputBackend>();
        // Nothing is held back: every key passes.
        m_backend->start([](const KeyEvent&) { return KeyVerdict::pass; });
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->canObserveAndInject(), 10000);
    }

    void cleanup() { m_target.stop(); }

    void pastesAndRestoresThePreviousText()
    {
        QVERIFY(m_target.start(QStringLiteral("say: ")));
        board()->setText(QStringLiteral("before"));
        m_injector.injectViaPasteboard(QStringLiteral("hello world"), board(), paste());
        QTRY_COMPARE(m_target.text(), QStringLiteral("say: hello world"));
        QTRY_COMPARE(board()->text(), QStringLiteral("before"));
        // One paste only.
        QTest::qWait(300);
        QCOMPARE(m_target.text(), QStringLiteral("say: hello world"));
    }

    void aNewerCopyIsNotOverwrittenByTheRestore()
    {
        QVERIFY(m_target.start(QStringLiteral("xyz ")));
        board()->setText(QStringLiteral("before"));
        // A restore delay long enough for the user's copy to come first.
        m_injector.injectViaPasteboard(QStringLiteral("hello"), board(), paste(), 1500);
        QTRY_COMPARE(m_target.text(), QStringLiteral("xyz hello"));
        // The user selects everything in the window and copies it.
        m_keys.play("ctrl+ a+ a- c+ c- ctrl-", 20);
        QTRY_COMPARE(board()->text(), QStringLiteral("xyz hello"));
        QVERIFY(!board()->ownsClipboard());
        QTest::qWait(1700);
        QCOMPARE(board()->text(), QStringLiteral("xyz hello"));
    }

    // A slow application reads the clipboard 700 ms after Ctrl+V, and a
    // clipboard manager (here a bare X client) reads every new clipboard at
    // once: the slow application still gets our text, and the previous text
    // comes back right after it has fetched ours.
    void slowTargetGetsOurTextDespiteAnEarlyReader()
    {
        QVERIFY(m_target.start({}, false, {QStringLiteral("--paste-delay"), QStringLiteral("700")}));
        board()->setText(QStringLiteral("before"));
        xcb_connection_t* reader = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(reader));
        const xcb_window_t window = xcb_generate_id(reader);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(reader)).data;
        xcb_create_window(reader, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        auto atom = [reader](const char* name) {
            xcb_intern_atom_reply_t* r =
                xcb_intern_atom_reply(reader, xcb_intern_atom(reader, 0, uint16_t(strlen(name)), name), nullptr);
            const xcb_atom_t a = r ? r->atom : XCB_NONE;
            free(r);
            return a;
        };
        const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), prop = atom("WENDRA_READ");

        QElapsedTimer clock;
        clock.start();
        m_injector.injectViaPasteboard(QStringLiteral("hello"), board(), paste());
        xcb_convert_selection(reader, window, clipboard, utf8, prop, XCB_CURRENT_TIME);
        xcb_flush(reader);

        QTRY_COMPARE_WITH_TIMEOUT(m_target.text(), QStringLiteral("hello"), 5000);
        QVERIFY2(clock.elapsed() >= 700, "the target pasted before its delay");
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QStringLiteral("before"), 1000);
        // Well before the time-out: the restore followed the target's fetch.
        QVERIFY2(clock.elapsed() < TextInjector::restoreTimeoutMs, qPrintable(QString::number(clock.elapsed())));
        // The early reader was answered with our text.
        xcb_generic_event_t* ev = nullptr;
        QDeadlineTimer deadline(2000);
        while (!deadline.hasExpired() && !(ev = xcb_poll_for_event(reader)))
            QTest::qWait(10);
        QVERIFY(ev);
        QCOMPARE(ev->response_type & 0x7f, XCB_SELECTION_NOTIFY);
        free(ev);
        xcb_get_property_reply_t* value =
            xcb_get_property_reply(reader, xcb_get_property(reader, 1, window, prop, utf8, 0, 1024), nullptr);
        QVERIFY(value);
        QCOMPARE(QByteArray(static_cast<const char*>(xcb_get_property_value(value)),
                            xcb_get_property_value_length(value)),
                 QByteArray("hello"));
        free(value);
        xcb_disconnect(reader);
    }

    // Rich text another program put on the clipboard comes back in every
    // format it offered, not as plain text only.
    void richClipboardOfAnotherProgramComesBackWhole()
    {
        QVERIFY(m_target.start({}, false, {QStringLiteral("--clipboard-html"), QStringLiteral("<b>bold</b> words")}));
        QTRY_VERIFY(board()->mimeData()->hasHtml());
        QVERIFY(!board()->ownsClipboard());
        m_injector.injectViaPasteboard(QStringLiteral("hello"), board(), paste());
        QTRY_COMPARE(m_target.text(), QStringLiteral("hello"));
        QTRY_VERIFY(board()->text() != QStringLiteral("hello"));
        const QMimeData* back = board()->mimeData();
        QCOMPARE(back->text(), QStringLiteral("bold words"));
        QVERIFY2(back->html().contains(QStringLiteral("<b>bold</b>")), qPrintable(back->html()));
        QCOMPARE(back->data(QStringLiteral("application/x-wendra-test")), QByteArray("\x01\x02\x03", 3));
    }

    // Quitting within the restore wait: the user's clipboard (owned by
    // another program) comes back before Wendra is gone, within the bound;
    // a slow application that fetches meanwhile still gets the dictation.
    void quittingFinishesThePendingRestore_data()
    {
        QTest::addColumn<bool>("pasteSent");
        QTest::newRow("no fetch: restored at the bound") << false;
        QTest::newRow("a slow application fetches first") << true;
    }
    void quittingFinishesThePendingRestore()
    {
        QFETCH(bool, pasteSent);
        constexpr int bound = 2000;
        QVERIFY(m_target.start({}, false,
                               {QStringLiteral("--clipboard-html"), QStringLiteral("<i>earlier</i> copy"),
                                QStringLiteral("--paste-delay"), QStringLiteral("200")}));
        QTRY_VERIFY(board()->mimeData()->hasHtml());
        // X takes a new clipboard owner only with a time after the last
        // owner's. The app learns the server's time from the events it gets
        // (the keys it watches); this test process gets none, so a window of
        // its own shown now brings it up to date. (Losing that race in the
        // app is a fault of its own, ClipboardAccess::offer.)
        QWindow fresh;
        fresh.resize(10, 10);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        m_injector.injectViaPasteboard(QStringLiteral("dictated"), board(),
                                          pasteSent ? paste() : TextInjector::Keystroke([] {}));
        // (No read of our own clipboard here: it would count as the target's fetch.)
        QElapsedTimer quitting;
        quitting.start();
        m_injector.finishPendingRestores(bound);
        const qint64 took = quitting.elapsed();
        QVERIFY2(took < bound + 500, qPrintable(QString::number(took)));
        QCOMPARE(board()->text(), QStringLiteral("earlier copy"));
        QVERIFY(board()->mimeData()->formats().contains(QStringLiteral("application/x-wendra-test")));
        if (pasteSent) {
            QTRY_COMPARE(m_target.text(), QStringLiteral("dictated"));
            QVERIFY2(took < bound, "the restore followed the fetch, not the bound");
        } else {
            QVERIFY(took >= bound);
            QCOMPARE(m_target.text(), QString());
        }
    }

    // Another program copied after this process last heard from the X
    // server, so Qt's claim of the clipboard carries an older time and the
    // server refuses it. Qt's plain clipboard then never sends the keystroke
    // (it would paste the other program's copy) and says so on screen; the
    // X11 clipboard learns the server's time, claims again and pastes.
    void aClipboardClaimRefusedForItsTime_data()
    {
        QTest::addColumn<bool>("repaired");
        QTest::newRow("Qt's clipboard: not pasted, told") << false;
        QTest::newRow("the X11 clipboard: claimed again, pasted") << true;
    }
    void aClipboardClaimRefusedForItsTime()
    {
        QFETCH(bool, repaired);
        QStringList notices;
        usernotice::setPresenter([&notices](const QString& text) { notices << text; });
        // Not ours (an owner hears of the next copy through the server's
        // "clipboard lost", which brings its time up to date).
        board()->clear();
        // Heard from the server once (a window of our own), as the app has.
        QWindow heard;
        heard.resize(10, 10);
        heard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&heard));
        QVERIFY(m_target.start({}, false,
                               {QStringLiteral("--clipboard-html"), QStringLiteral("<i>earlier</i> copy"),
                                QStringLiteral("--copy-after"), QStringLiteral("100")}));
        // The copy happens while this process handles no events: the X
        // server's news of it waits in the queue, as in a busy app.
        QThread::msleep(600);

        X11Clipboard x11;
        m_injector.injectViaPasteboard(QStringLiteral("dictated"),
                                          repaired ? static_cast<ClipboardAccess*>(&x11) : ClipboardAccess::of(board()),
                                          paste());
        if (repaired) {
            QTRY_COMPARE(m_target.text(), QStringLiteral("dictated"));
            QTRY_COMPARE(board()->text(), QStringLiteral("earlier copy"));
            QCOMPARE(notices, QStringList());
        } else {
            QTRY_COMPARE(notices.size(), 1);
            QVERIFY2(notices.first().startsWith(QStringLiteral("Not pasted: another program kept the clipboard.")),
                     qPrintable(notices.first()));
            QTest::qWait(300);
            QCOMPARE(m_target.text(), QString());
            QCOMPARE(board()->text(), QStringLiteral("earlier copy"));
        }
        usernotice::setPresenter({});
    }

    void wiredKeystrokeGoesThroughTheBackend()
    {
        QVERIFY(m_target.start());
        TextInjector injector(nullptr, paste());
        injector.injectViaPasteboard(QStringLiteral("via the shared keystroke"));
        QTRY_COMPARE(m_target.text(), QStringLiteral("via the shared keystroke"));
    }
};

QTEST_MAIN(TestTextInjection)
#include "tst_TextInjection.moc"
