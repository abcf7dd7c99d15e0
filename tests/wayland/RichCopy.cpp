// "Another program" for the clipboard tests: owns the Wayland clipboard with
// rich text in three formats (text/plain, text/html and the private
// application/x-wendra-test), through data-control, until it is ended.
// With DELAY_MS it is a slow program: each format is handed over that long
// after it was asked for.
//
//   wendra_test_richcopy PLAIN HTML [DELAY_MS]
#include "platform/wayland/common/DataControlClipboard.h"
#include "platform/wayland/common/WaylandClient.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

struct SlowSource {
    QList<std::pair<QByteArray, QByteArray>> formats;
    int delayMs = 0;
};

void sendSlowly(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd)
{
    auto* source = static_cast<SlowSource*>(data);
    QByteArray bytes;
    for (const auto& [format, content] : source->formats)
        if (format == mime)
            bytes = content;
    std::thread([fd, bytes, delay = source->delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        close(fd);
    }).detach();
}

void cancelled(void*, zwlr_data_control_source_v1*) {}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    std::signal(SIGPIPE, SIG_IGN);  // a reader that gave up
    QString problem;
    auto client = WaylandClient::connect(&problem);
    if (!client) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    const QByteArray binary("\x01\x02\x03", 3);
    if (argc == 4) {
        if (!client->dataControl() || !client->seat())
            return 1;
        static SlowSource slow;
        slow.formats = {{"text/plain", argv[1]}, {"text/html", argv[2]}, {"application/x-wendra-test", binary}};
        slow.delayMs = std::atoi(argv[3]);
        static const zwlr_data_control_source_v1_listener listener = {&sendSlowly, &cancelled};
        // No listener on the device: its events are ignored.
        auto* device = zwlr_data_control_manager_v1_get_data_device(client->dataControl(), client->seat());
        auto* source = zwlr_data_control_manager_v1_create_data_source(client->dataControl());
        zwlr_data_control_source_v1_add_listener(source, &listener, &slow);
        for (const auto& format : slow.formats)
            zwlr_data_control_source_v1_offer(source, format.first.constData());
        zwlr_data_control_device_v1_set_selection(device, source);
        client->roundtrip();
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    DataControlClipboard clipboard(client);
    if (!clipboard.isAvailable())
        return 1;
    ClipboardContents rich;
    rich.formats = {{QStringLiteral("text/plain"), QByteArray(argv[1])},
                    {QStringLiteral("text/html"), QByteArray(argv[2])},
                    {QStringLiteral("application/x-wendra-test"), binary}};
    clipboard.offer(rich, {});
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
