#include "output/TextInjector.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QtTest>

// Clipboard handling of the paste injection, on the offscreen platform's
// in-process clipboard. The desktop tests paste into a real window.
class TestTextInjector : public QObject {
    Q_OBJECT
private:
    QClipboard* board() { return QGuiApplication::clipboard(); }

    // Injects `text` with a keystroke that records what the clipboard held at
    // the moment of the paste.
    QStringList inject(const QString& text, int delayMs = 40)
    {
        QStringList pasted;
        TextInjector::injectViaPasteboard(text, board(), [&] { pasted << board()->text(); }, delayMs);
        return pasted;
    }

private slots:
    void init() { board()->clear(); }

    void restoresThePreviousPlainTextAfterTheDelay()
    {
        board()->setText(QStringLiteral("before"));
        const QStringList pasted = inject(QStringLiteral("hello"));
        QCOMPARE(pasted, QStringList{QStringLiteral("hello")});  // one keystroke, with our text in place
        QCOMPARE(board()->text(), QStringLiteral("hello"));
        QTRY_COMPARE(board()->text(), QStringLiteral("before"));
    }

    void leavesTheClipboardEmptyWhenNothingOrNoTextWasThere_data()
    {
        QTest::addColumn<bool>("withImage");
        QTest::newRow("empty clipboard") << false;
        QTest::newRow("image on the clipboard") << true;
    }
    void leavesTheClipboardEmptyWhenNothingOrNoTextWasThere()
    {
        QFETCH(bool, withImage);
        if (withImage) {
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            board()->setImage(image);
        }
        inject(QStringLiteral("hello"));
        QTRY_VERIFY(!board()->mimeData() || board()->mimeData()->formats().isEmpty());
        QVERIFY(board()->text().isEmpty());
    }

    void doesNotRestoreOverANewerCopy()
    {
        board()->setText(QStringLiteral("before"));
        inject(QStringLiteral("hello"), 100);
        board()->setText(QStringLiteral("copied by the user"));
        QTest::qWait(250);
        QCOMPARE(board()->text(), QStringLiteral("copied by the user"));
    }

    void backToBackInjectionsBringBackTheOriginalText()
    {
        board()->setText(QStringLiteral("original"));
        inject(QStringLiteral("first"), 100);
        const QStringList pasted = inject(QStringLiteral("second"), 100);
        QCOMPARE(pasted, QStringList{QStringLiteral("second")});
        QTRY_COMPARE(board()->text(), QStringLiteral("original"));
        QTest::qWait(150);
        QCOMPARE(board()->text(), QStringLiteral("original"));
    }

    void sharedKeystrokeIsUsedByThePlainCall()
    {
        int pastes = 0;
        TextInjector::setPasteKeystroke([&] { ++pastes; });
        TextInjector::injectViaPasteboard(QStringLiteral("x"));
        QCOMPARE(pastes, 1);
        TextInjector::setPasteKeystroke({});
    }
};

QTEST_MAIN(TestTextInjector)
#include "tst_TextInjector.moc"
