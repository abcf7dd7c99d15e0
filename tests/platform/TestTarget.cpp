// A stand-in for "the focused application" in the desktop tests: one window
// with one text field. It writes the field's text to --out after every change
// (atomically, so a reader never sees half a file), turns each Escape press
// into the text "[esc]" so a test can see that Escape arrived, and prints
// "ready" once the field has the keyboard focus.
//
//   wendra_test_target --out FILE [--text TEXT] [--select-all]

#include <QApplication>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

namespace {

class Field : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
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
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));

    Field field;
    field.setWindowTitle(QStringLiteral("wendra test target"));
    field.setText(parser.value(QStringLiteral("text")));
    field.resize(400, 40);
    writeText(out, field.text());
    QObject::connect(&field, &QLineEdit::textChanged, [out](const QString& t) { writeText(out, t); });

    field.show();
    field.raise();
    field.activateWindow();
    field.setFocus();

    // No window manager on the test display: ask for the focus until it is ours.
    bool announced = false;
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
