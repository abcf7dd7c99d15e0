/*
 * Tests TextInjector's paste path on the offscreen clipboard: the injector puts the text on the
 * clipboard, fires a keystroke, and brings back the earlier contents once the target has fetched
 * the text or the time-out has passed. The keystroke built here plays the target and records what
 * it read into m_pastes. The cases cover when the restore happens, keeping every MIME format, an
 * empty earlier clipboard, a newer copy by the user, injections queued back to back, and the
 * refusal path that leaves the text on the clipboard with a notice. cleanup waits out any pending
 * restore so one case cannot leak into the next.
 */
#include "output/TextInjector.h"
#include "settings/ConsoleLine.h"
#include "settings/UserNotice.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QWindow>
#include <QtTest>
#include <memory>

// Clipboard handling of the paste injection, on the offscreen platform's
// in-process clipboard. The desktop tests paste into a real window.
class TestTextInjector : public QObject {
    Q_OBJECT
private:
    QClipboard* board() { return QGuiApplication::clipboard(); }

    // What the keystrokes saw: the clipboard's text when the target fetched
    // it at the paste (`fetch`), or "<paste>" for a target that never fetches.
    std::shared_ptr<QStringList> m_pastes;
    // Qt's clipboard, a keystroke given with each text.
    TextInjector m_injector{nullptr, {}};

    // The lambda holds its own copy of the shared pointer, so a keystroke firing after init has
    // replaced m_pastes still writes to the list of the case that made it.
    TextInjector::Keystroke keystroke(bool fetch)
    {
        auto pastes = m_pastes;
        return [this, pastes, fetch] { *pastes << (fetch ? board()->text() : QStringLiteral("<paste>")); };
    }

    // With fetch true, the keystroke's read of the clipboard is the fetch that lets the injector
    // restore early; otherwise only timeoutMs (3000 by default) ends the text's stay.
    void inject(const QString& text, bool fetch = true, int timeoutMs = 3000)
    {
        m_injector.injectViaPasteboard(text, board(), keystroke(fetch), timeoutMs);
    }

private slots:
    void init()
    {
        m_pastes = std::make_shared<QStringList>();
        board()->clear();
    }
    void cleanup()
    {
        // Let a pending restore finish before the next case.
        QTest::qWait(TextInjector::maxWaitBeforePasteMs + TextInjector::afterFetchMs + 100);
    }

    void restoresRightAfterTheTargetFetchedTheText()
    {
        board()->setText(QStringLiteral("before"));
        QElapsedTimer clock;
        clock.start();
        inject(QStringLiteral("hello"));
        QCOMPARE(board()->text(), QStringLiteral("hello"));  // (this read comes before the keystroke)
        QTRY_COMPARE(*m_pastes, QStringList{QStringLiteral("hello")});
        QTRY_COMPARE(board()->text(), QStringLiteral("before"));
        // Long before the 3 s time-out.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    }

    void withoutAFetchTheTextStaysUntilTheTimeOut()
    {
        board()->setText(QStringLiteral("before"));
        // The time-out is 600 ms, so the text is still there 300 ms after the paste and is gone
        // within the 2 s allowed after that.
        inject(QStringLiteral("hello"), false, 600);
        QTRY_COMPARE(*m_pastes, QStringList{QStringLiteral("<paste>")});
        QTest::qWait(300);
        QCOMPARE(board()->text(), QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QStringLiteral("before"), 2000);
    }

    void fetchesBeforeTheKeystrokeDoNotCount()
    {
        // A clipboard manager reads every new clipboard at once; the
        // keystroke waits for it, and its read does not end our text's stay.
        board()->setText(QStringLiteral("before"));
        inject(QStringLiteral("hello"), false, 800);
        // This read plays the clipboard manager: it comes before the keystroke, so the text must
        // still be there at 400 ms, inside the 800 ms time-out.
        QCOMPARE(board()->mimeData()->text(), QStringLiteral("hello"));
        QVERIFY(m_pastes->isEmpty());
        QTRY_COMPARE(*m_pastes, QStringList{QStringLiteral("<paste>")});
        QTest::qWait(400);
        QCOMPARE(board()->text(), QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QStringLiteral("before"), 2000);
    }

    void restoresEveryFormat_data()
    {
        QTest::addColumn<bool>("withImage");
        QTest::newRow("rich text and a private format") << false;
        QTest::newRow("an image") << true;
    }
    void restoresEveryFormat()
    {
        QFETCH(bool, withImage);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        auto* data = new QMimeData;
        if (withImage) {
            data->setImageData(image);
        } else {
            data->setText(QStringLiteral("plain"));
            data->setHtml(QStringLiteral("<b>rich</b>"));
            // The private format holds raw bytes, including a zero and 0xff, to check that the
            // restore copies the bytes unchanged.
            data->setData(QStringLiteral("application/x-vnd.sheet"), QByteArray("\x00\x01\xff", 3));
        }
        // The formats are taken before setMimeData, because the clipboard takes ownership of data.
        const QStringList formats = data->formats();
        board()->setMimeData(data);
        inject(QStringLiteral("hello"));
        QTRY_COMPARE(*m_pastes, QStringList{QStringLiteral("hello")});
        // The image case has no text, so the restore counts as done when there is no text or the
        // text is no longer the injected one.
        QTRY_VERIFY(!board()->mimeData()->hasText() || board()->text() != QStringLiteral("hello"));
        const QMimeData* back = board()->mimeData();
        QCOMPARE(back->formats(), formats);
        if (withImage) {
            QCOMPARE(qvariant_cast<QImage>(back->imageData()), image);
        } else {
            QCOMPARE(back->text(), QStringLiteral("plain"));
            QCOMPARE(back->html(), QStringLiteral("<b>rich</b>"));
            QCOMPARE(back->data(QStringLiteral("application/x-vnd.sheet")), QByteArray("\x00\x01\xff", 3));
        }
    }

    void leavesTheClipboardEmptyWhenNothingWasThere()
    {
        inject(QStringLiteral("hello"));
        QTRY_COMPARE(*m_pastes, QStringList{QStringLiteral("hello")});
        // A null mimeData and one with no formats both count as an empty clipboard.
        QTRY_VERIFY(!board()->mimeData() || board()->mimeData()->formats().isEmpty());
    }

    void doesNotRestoreOverANewerCopy()
    {
        board()->setText(QStringLiteral("before"));
        inject(QStringLiteral("hello"), false, 300);
        QTRY_COMPARE(*m_pastes, QStringList{QStringLiteral("<paste>")});
        // This copy comes after the paste but before the 300 ms time-out; waiting 500 ms, past
        // that time-out, shows the restore does not overwrite it.
        board()->setText(QStringLiteral("copied by the user"));
        QTest::qWait(500);
        QCOMPARE(board()->text(), QStringLiteral("copied by the user"));
    }

    void backToBackInjectionsPasteInTurnAndBringBackTheOriginal()
    {
        board()->setText(QStringLiteral("original"));
        inject(QStringLiteral("first"));
        // Called at once, with no wait for the first paste.
        inject(QStringLiteral("second"));
        // The second text waits until the target has fetched the first.
        QTRY_COMPARE(*m_pastes, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QTRY_COMPARE(board()->text(), QStringLiteral("original"));
        // The extra wait shows that no late restore from either injection overwrites the original
        // afterwards.
        QTest::qWait(300);
        QCOMPARE(board()->text(), QStringLiteral("original"));
    }

    void theInjectorsKeystrokeIsUsedByThePlainCall()
    {
        int pastes = 0;
        // The keystroke passed to the constructor is the one the one-argument call uses.
        TextInjector injector(nullptr, [&] { ++pastes; });
        injector.injectViaPasteboard(QStringLiteral("x"));
        QTRY_COMPARE(pastes, 1);
    }

    // Never into Wendra's own window, and where the desktop lets nothing
    // type: the text stays on the clipboard, no keystroke, no restore; the
    // user is told on screen at once, in the console's words.
    void withoutAPasteTheTextStaysOnTheClipboard_data()
    {
        QTest::addColumn<bool>("ownWindowFocused");
        QTest::addColumn<QString>("notice");
        QTest::newRow("own window has the keyboard")
            << true
            << "Not pasted: a Wendra window has the keyboard. The text is on the clipboard: paste it with Ctrl+V.";
        QTest::newRow("desktop lets nothing type")
            << false << "Not pasted: no virtual keyboard. The text is on the clipboard: paste it with Ctrl+V.";
    }
    void withoutAPasteTheTextStaysOnTheClipboard()
    {
        QFETCH(bool, ownWindowFocused);
        QFETCH(QString, notice);
        QStringList console, screen;
        console::setSink([&](const QString& line) { console << line; });
        usernotice::setPresenter([&](const QString& text) { screen << text; });
        QWindow window;
        if (ownWindowFocused) {
            window.show();
            window.requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(&window));
        }
        board()->setText(QStringLiteral("before"));
        int pastes = 0;
        // An empty reason string leaves the focused own window as the cause; otherwise the reason
        // follows "Not pasted: " in the notice.
        TextInjector injector(nullptr, [&] { ++pastes; },
                              ownWindowFocused ? QString() : QStringLiteral("no virtual keyboard."));
        // The call returns false when it does not paste.
        QVERIFY(!injector.injectViaPasteboard(QStringLiteral("kept")));
        QCOMPARE(screen, QStringList{notice});
        QCOMPARE(console, QStringList{QStringLiteral("[Wendra] ") + notice});
        // The sinks are reset here so that no later output reaches the captured local lists.
        console::setSink({});
        usernotice::setPresenter({});
        // Waiting the full span a restore would take shows that no keystroke and no restore ever
        // come.
        QTest::qWait(TextInjector::maxWaitBeforePasteMs + TextInjector::afterFetchMs + 100);
        QCOMPARE(pastes, 0);
        QCOMPARE(board()->text(), QStringLiteral("kept"));
    }
};

QTEST_MAIN(TestTextInjector)
#include "tst_TextInjector.moc"
