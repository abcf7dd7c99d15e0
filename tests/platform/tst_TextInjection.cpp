#include "output/TextInjector.h"
#include "platform/DesktopSupport.h"
#include "platform/x11/X11InputBackend.h"

#include <QClipboard>
#include <QGuiApplication>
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
        TextInjector::injectViaPasteboard(QStringLiteral("hello world"), board(), paste());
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
        TextInjector::injectViaPasteboard(QStringLiteral("hello"), board(), paste(), 1500);
        QTRY_COMPARE(m_target.text(), QStringLiteral("xyz hello"));
        // The user selects everything in the window and copies it.
        m_keys.play("ctrl+ a+ a- c+ c- ctrl-", 20);
        QTRY_COMPARE(board()->text(), QStringLiteral("xyz hello"));
        QVERIFY(!board()->ownsClipboard());
        QTest::qWait(1700);
        QCOMPARE(board()->text(), QStringLiteral("xyz hello"));
    }

    void wiredKeystrokeGoesThroughTheBackend()
    {
        QVERIFY(m_target.start());
        TextInjector::setPasteKeystroke(paste());
        TextInjector::injectViaPasteboard(QStringLiteral("via the shared keystroke"));
        QTRY_COMPARE(m_target.text(), QStringLiteral("via the shared keystroke"));
        TextInjector::setPasteKeystroke({});
    }
};

QTEST_MAIN(TestTextInjection)
#include "tst_TextInjection.moc"
