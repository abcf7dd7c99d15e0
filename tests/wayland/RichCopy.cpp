// "Another program" for the clipboard tests: owns the Wayland clipboard with
// rich text in three formats (text/plain, text/html and the private
// application/x-wendra-test), through data-control, until it is ended.
//
//   wendra_test_richcopy PLAIN HTML
#include "platform/wayland/common/DataControlClipboard.h"
#include "platform/wayland/common/WaylandClient.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QString problem;
    auto client = WaylandClient::connect(&problem);
    if (!client) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    DataControlClipboard clipboard(client);
    if (!clipboard.isAvailable())
        return 1;
    ClipboardContents rich;
    rich.formats = {{QStringLiteral("text/plain"), QByteArray(argv[1])},
                    {QStringLiteral("text/html"), QByteArray(argv[2])},
                    {QStringLiteral("application/x-wendra-test"), QByteArray("\x01\x02\x03", 3)}};
    clipboard.offer(rich, {});
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
