/*
 * Reads and sets the Wayland selection through the wlr data-control protocol, without needing
 * keyboard focus. The constructor binds a data-control device for the seat and does a roundtrip,
 * so onDataOffer, onOfferMime and onSelection record the compositor's current offer and its MIME
 * types before any read. contents() either returns our own held contents directly or reads each
 * MIME type of a foreign selection through a pipe on the main thread, under per-format and total
 * deadlines. offer() creates a source whose onSend writes each request from a detached thread.
 * Sources stay in m_sources until the compositor cancels them, and m_current marks the one that
 * holds the selection.
 */
#include "platform/wayland/common/DataControlClipboard.h"

#include <algorithm>

#include "platform/wayland/common/WaylandClient.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

namespace {

// The names other programs ask plain text by (Xwayland's included).
const QStringList& textAliases()
{
    // A reader asking by any of these names gets the same text, because offeredFormats advertises
    // each name the contents lack with the text/plain bytes.
    static const QStringList names{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                   QStringLiteral("TEXT"), QStringLiteral("STRING"), QStringLiteral("text/plain")};
    return names;
}

// Every format the source offers, with the bytes each one sends.
QList<std::pair<QString, QByteArray>> offeredFormats(const ClipboardContents& contents)
{
    // When the contents have text/plain bytes, each alias they lack is appended with those bytes,
    // and an alias already present keeps its own bytes. For example, contents holding only
    // text/plain "hi" come out as five formats: text/plain and the four other aliases, all
    // carrying "hi".
    QList<std::pair<QString, QByteArray>> formats = contents.formats;
    const QByteArray text = contents.data(QStringLiteral("text/plain"));
    if (!text.isNull()) {
        for (const QString& alias : textAliases())
            if (contents.data(alias).isNull())
                formats.append({alias, text});
    }
    return formats;
}

// Reads a pipe to its end or until the deadline; false on time-out.
bool readAll(int fd, QByteArray* out, const QElapsedTimer& clock, int timeoutMs)
{
    char buffer[65536];
    for (;;) {
        // The time left is recomputed from the shared clock on each pass, so many small chunks
        // together cannot run past timeoutMs. For example, a 1000 ms budget with 700 ms elapsed
        // lets poll wait 300 ms.
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, left);
        // An interrupted poll retries with the recomputed time; a poll time-out (0) or any other
        // error ends the read as incomplete.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes means the writer closed its end, so everything is in out and the read is
        // complete; a read error returns false.
        if (n <= 0)
            return n == 0;
        out->append(buffer, int(n));
    }
}

}  // namespace

DataControlClipboard::DataControlClipboard(std::shared_ptr<WaylandClient> client) : m_client(std::move(client))
{
    // Without data-control or a seat, m_device stays null, so isAvailable() is false and contents,
    // offer and clear do nothing.
    if (!m_client || !m_client->dataControl() || !m_client->seat())
        return;
    static const zwlr_data_control_device_v1_listener listener = {&onDataOffer, &onSelection, &onFinished};
    m_device = zwlr_data_control_manager_v1_get_data_device(m_client->dataControl(), m_client->seat());
    zwlr_data_control_device_v1_add_listener(m_device, &listener, this);
    m_client->roundtrip();  // the current selection arrives at once
}

DataControlClipboard::~DataControlClipboard()
{
    // Each live source is destroyed with its record, then every offer still tracked, and the
    // device last.
    for (Source* source : m_sources) {
        zwlr_data_control_source_v1_destroy(source->source);
        delete source;
    }
    for (auto it = m_offerTypes.begin(); it != m_offerTypes.end(); ++it)
        zwlr_data_control_offer_v1_destroy(it.key());
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
}

// Each new offer gets an empty MIME list at once, so the onOfferMime events that follow for it
// have an entry to append to.
void DataControlClipboard::onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static const zwlr_data_control_offer_v1_listener listener = {&onOfferMime};
    auto* self = static_cast<DataControlClipboard*>(data);
    self->m_offerTypes.insert(offer, {});
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
}

void DataControlClipboard::onOfferMime(void* data, zwlr_data_control_offer_v1* offer, const char* mime)
{
    auto* self = static_cast<DataControlClipboard*>(data);
    auto it = self->m_offerTypes.find(offer);
    if (it != self->m_offerTypes.end())
        it->append(QString::fromUtf8(mime));
}

// The previous selection offer is destroyed and forgotten when a different one, or null for an
// empty clipboard, replaces it.
void DataControlClipboard::onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    auto* self = static_cast<DataControlClipboard*>(data);
    if (self->m_selection && self->m_selection != offer) {
        self->m_offerTypes.remove(self->m_selection);
        zwlr_data_control_offer_v1_destroy(self->m_selection);
    }
    self->m_selection = offer;
}

// The compositor has withdrawn the device; nulling m_device turns every later public call into a
// no-op.
void DataControlClipboard::onFinished(void* data, zwlr_data_control_device_v1*)
{
    auto* self = static_cast<DataControlClipboard*>(data);
    zwlr_data_control_device_v1_destroy(self->m_device);
    self->m_device = nullptr;
}

// Runs when another client reads one of our sources. The bytes for the requested MIME type are
// looked up among the offered formats, stay empty when none match, and are captured by value for
// the thread.
void DataControlClipboard::onSend(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd)
{
    auto* source = static_cast<Source*>(data);
    QByteArray bytes;
    const QString wanted = QString::fromUtf8(mime);
    for (const auto& [format, content] : offeredFormats(source->contents))
        if (format == wanted) {
            bytes = content;
            break;
        }
    // A reader that stops reading must not stop the main thread.
    std::thread([fd, bytes] {
        // A reader that leaves early must not end the process with SIGPIPE:
        // blocked here, the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // The descriptor may arrive non-blocking. Clearing O_NONBLOCK makes each write wait for
        // the reader instead of failing with EAGAIN and ending the loop early.
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero, or an error such as EPIPE from a reader that left, stops writing. The
            // descriptor is closed either way, which tells the reader the data has ended.
            if (n <= 0)
                break;
            done += n;
        }
        close(fd);
    }).detach();
    // onFetch is queued rather than called, so the owner runs it from the event loop after this
    // Wayland callback has returned.
    if (source->onFetch)
        QTimer::singleShot(0, QCoreApplication::instance(), source->onFetch);
}

void DataControlClipboard::onCancelled(void* data, zwlr_data_control_source_v1*)
{
    auto* source = static_cast<Source*>(data);
    source->owner->dropSource(source);
}

// Clearing m_current here is what makes holds() false once another program has taken the
// clipboard.
void DataControlClipboard::dropSource(Source* source)
{
    if (m_current == source)
        m_current = nullptr;
    m_sources.removeOne(source);
    zwlr_data_control_source_v1_destroy(source->source);
    delete source;
}

ClipboardContents DataControlClipboard::contents()
{
    ClipboardContents result;
    if (!m_device)
        return result;
    m_client->roundtrip();  // a newer selection may be on its way
    if (m_current)
        return m_current->contents;  // ours: reading it from ourselves would wait for ourselves
    if (!m_selection)
        return result;
    // Each format has its own time: a slow owner answering every one in
    // under a second still comes back whole. The whole copy has a limit
    // too, as it holds the main thread.
    QElapsedTimer all;
    all.start();
    // Each MIME type gets its own pipe. The write end goes to the owner and is closed here after
    // the flush, so the read sees end of file once the owner closes its copy.
    for (const QString& mime : m_offerTypes.value(m_selection)) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            result.complete = false;
            break;
        }
        zwlr_data_control_offer_v1_receive(m_selection, mime.toUtf8().constData(), fds[1]);
        m_client->flush();
        close(fds[1]);
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        // For example, with 4600 ms already spent the budget is min(1000, 400) = 400 ms. At 5000
        // ms or more the budget is not positive, no read is attempted, and the copy is marked
        // incomplete.
        const int budget = std::min<int>(readTimeoutMs, allFormatsTimeoutMs - int(all.elapsed()));
        const bool complete = budget > 0 && readAll(fds[0], &bytes, clock, budget);
        close(fds[0]);
        if (!complete) {
            // The owner does not answer (in time): the rest would wait as
            // long, and this copy cannot be put back whole anyway.
            result.complete = false;
            break;
        }
        result.formats.append({mime, bytes});
    }
    return result;
}

quint64 DataControlClipboard::offer(const ClipboardContents& contents, std::function<void()> onFetch)
{
    // Without a device this returns 0. Otherwise each call returns the next id from 1 upward,
    // which holds() later compares; the Source itself is the listener data, and its owner pointer
    // leads callbacks back here.
    if (!m_device)
        return 0;
    static const zwlr_data_control_source_v1_listener listener = {&onSend, &onCancelled};
    auto* source = new Source;
    source->source = zwlr_data_control_manager_v1_create_data_source(m_client->dataControl());
    source->contents = contents;
    source->onFetch = std::move(onFetch);
    source->id = ++m_offers;
    source->owner = this;
    zwlr_data_control_source_v1_add_listener(source->source, &listener, source);
    // Every format, aliases included, is advertised before set_selection, so readers see the full
    // list from the start.
    for (const auto& format : offeredFormats(contents))
        zwlr_data_control_source_v1_offer(source->source, format.first.toUtf8().constData());
    zwlr_data_control_device_v1_set_selection(m_device, source->source);
    m_sources.append(source);
    m_current = source;
    m_client->flush();
    return source->id;
}

bool DataControlClipboard::holds(quint64 offer) const
{
    return m_current && m_current->id == offer;
}

// A null selection gives up the clipboard at once; the old source stays in m_sources until the
// compositor cancels it.
void DataControlClipboard::clear()
{
    if (!m_device)
        return;
    zwlr_data_control_device_v1_set_selection(m_device, nullptr);
    m_current = nullptr;
    m_client->flush();
}
