// A stand-in for "the focused application" in the desktop tests: one window
// with one text field. It writes the field's text to --out after every change
// (atomically, so a reader never sees half a file), turns each Escape press
// into the text "[esc]" so a test can see that Escape arrived, copies with
// Ctrl+Shift+C as well as Ctrl+C (as terminals do), and prints
// "ready" once the field has the keyboard focus.
//
// --paste-delay makes it a slow application: Ctrl+V reads the clipboard only
// after that many milliseconds. --clipboard-html puts rich text (plain text,
// HTML and a private format "application/x-wendra-test") on the clipboard
// at start, owned by this process; with --copy-after, that many milliseconds
// after "ready" instead (a copy the other test process has not yet heard of).
//
// --fill shows the window full screen (a plain light background for
// screenshots). Once ready, it prints "keyboard lost" whenever its window
// loses the keyboard focus and "keyboard back" when it regains it.
//
//   wendra_test_target --out FILE [--text TEXT] [--select-all] [--paste-delay MS] [--clipboard-html HTML [--copy-after MS]] [--fill]

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <xcb/xcb.h>

namespace {

class Field : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    int pasteDelayMs = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (pasteDelayMs > 0 && e->matches(QKeySequence::Paste)) {
            QTimer::singleShot(pasteDelayMs, this, [this] { paste(); });
            return;
        }
        // Terminals copy with Ctrl+Shift+C.
        if (e->key() == Qt::Key_C && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            copy();
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            insert(QStringLiteral("[esc]"));
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

void writeText(const QString& path, const QString& text)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(text.toUtf8());
        f.commit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("out"), QStringLiteral("file for the text"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("text"), QStringLiteral("initial text"), QStringLiteral("text")});
    parser.addOption({QStringLiteral("select-all"), QStringLiteral("select the initial text")});
    parser.addOption({QStringLiteral("paste-delay"), QStringLiteral("paste this late"), QStringLiteral("ms")});
    parser.addOption({QStringLiteral("clipboard-html"), QStringLiteral("rich text to own"), QStringLiteral("html")});
    parser.addOption({QStringLiteral("copy-after"), QStringLiteral("own the rich text this late"), QStringLiteral("ms")});
    parser.addOption({QStringLiteral("fill"), QStringLiteral("full screen")});
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));

    Field field;
    field.setWindowTitle(QStringLiteral("wendra test target"));
    field.setText(parser.value(QStringLiteral("text")));
    field.resize(400, 40);
    field.pasteDelayMs = parser.value(QStringLiteral("paste-delay")).toInt();
    if (parser.isSet(QStringLiteral("clipboard-html"))) {
        auto* data = new QMimeData;
        const QString html = parser.value(QStringLiteral("clipboard-html"));
        data->setHtml(html);
        data->setText(QTextDocumentFragment::fromHtml(html).toPlainText());
        data->setData(QStringLiteral("application/x-wendra-test"), QByteArray("\x01\x02\x03", 3));
        if (parser.isSet(QStringLiteral("copy-after")))
            QTimer::singleShot(parser.value(QStringLiteral("copy-after")).toInt(), &app, [data, &field] {
                // Stamped with the server's time of now: a property change
                // on our window brings it to Qt before the copy.
                auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
                xcb_connection_t* connection = x11->connection();
                xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(field.winId()), XCB_ATOM_WM_NAME,
                                    XCB_ATOM_STRING, 8, 0, nullptr);
                xcb_flush(connection);
                QTimer::singleShot(100, qApp, [data] { QApplication::clipboard()->setMimeData(data); });
            });
        else
            QApplication::clipboard()->setMimeData(data);
    }
    writeText(out, field.text());
    QObject::connect(&field, &QLineEdit::textChanged, [out](const QString& t) { writeText(out, t); });

    if (parser.isSet(QStringLiteral("fill")))
        field.showFullScreen();
    else
        field.show();
    field.raise();
    field.activateWindow();
    field.setFocus();

    // No window manager on the test display: ask for the focus until it is ours.
    bool announced = false;
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
        if (announced) {
            std::printf(window ? "keyboard back\n" : "keyboard lost\n");
            std::fflush(stdout);
        }
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!announced && field.hasFocus() && field.isActiveWindow()) {
            announced = true;
            if (parser.isSet(QStringLiteral("select-all")))
                field.selectAll();
            std::printf("ready\n");
            std::fflush(stdout);
            poll.stop();
            return;
        }
        field.activateWindow();
    });
    poll.start(20);
    return app.exec();
}
