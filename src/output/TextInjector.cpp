#include "output/TextInjector.h"

#include "output/ClipboardAccess.h"
#include "settings/ConsoleLine.h"
#include "settings/UserNotice.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct QueuedText {
    ClipboardAccess* clipboard;
    QString text;
    TextInjector::Keystroke paste;
    int timeoutMs;
};

class Injection;

}  // namespace

struct TextInjector::Queue {
    // Injections asked for while another is still waiting for its paste.
    QList<QueuedText> texts;
    // The one from setting the text to the restore.
    QPointer<Injection> current;
};

namespace {

// One injection from setting the text to the restore. One at a time: a
// second text must not replace the first before the target has fetched it.
class Injection : public QObject {
public:
    Injection(std::shared_ptr<TextInjector::Queue> queue, ClipboardAccess* clipboard, ClipboardContents previous,
              TextInjector::Keystroke paste, int timeoutMs)
        : QObject(QCoreApplication::instance()), m_queue(std::move(queue)), m_clipboard(clipboard),
          m_previous(std::move(previous)), m_paste(std::move(paste)), m_timeoutMs(timeoutMs)
    {
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(TextInjector::quietBeforePasteMs);
        connect(&m_quiet, &QTimer::timeout, this, [this] { sendKeystroke(); });
        m_restore.setSingleShot(true);
        connect(&m_restore, &QTimer::timeout, this, [this] { restore(); });
    }

    bool stillOurs() const { return m_ours && m_clipboard->holds(m_ours); }

    void start(const QString& text)
    {
        QPointer<Injection> self(this);
        m_ours = m_clipboard->offer(ClipboardContents::ofText(text), [self] {
            if (self)
                self->fetched();
        });
        m_started.start();
        m_quiet.start();
    }

    // Brings back the previous contents now (quitting).
    void restoreNow()
    {
        m_quiet.stop();
        m_restore.stop();
        restore();
    }

private:
    void fetched()
    {
        if (!m_pasted) {
            // Somebody read the new clipboard before our keystroke: wait until
            // they are done, so that the next fetch is the target's.
            if (m_started.elapsed() + TextInjector::quietBeforePasteMs < TextInjector::maxWaitBeforePasteMs)
                m_quiet.start();
            return;
        }
        // The target fetched our text; it may still ask for another format.
        if (!m_fetchedAfterPaste) {
            m_fetchedAfterPaste = true;
            m_restore.start(TextInjector::afterFetchMs);
        }
    }

    void sendKeystroke()
    {
        if (m_pasted)
            return;
        m_pasted = true;
        if (!stillOurs()) {
            // The clipboard does not hand out our text (the desktop refused
            // us the clipboard, or a copy came in first): the keystroke would
            // paste something else, maybe what the user copied long ago.
            usernotice::say(QStringLiteral(
                "Not pasted: another program kept the clipboard. The text is under Recent in Wendra's tray menu."));
            restore();
            return;
        }
        // The time-out first: a target may fetch while the keystroke is
        // still being sent, and its shorter restore must stand.
        m_restore.start(m_timeoutMs);
        if (m_paste)
            m_paste();
    }

    void restore()
    {
        deleteLater();
        m_queue->current = nullptr;
        while (!m_queue->texts.isEmpty()) {
            QueuedText next = m_queue->texts.takeFirst();
            // The next text goes in now and brings back, in the end, what
            // was there before this one.
            const bool same = next.clipboard == m_clipboard && stillOurs();
            start(m_queue, next, same ? std::optional(m_previous) : std::nullopt);
            if (same)
                return;
            break;
        }
        // Restore only while the clipboard still hands out the very object
        // we set: a copy made in the meantime (ours is then deleted) or a
        // later injection leaves it alone.
        if (stillOurs() && !m_previous.complete) {
            // Part of what the user had copied never arrived: putting back
            // the rest (or nothing) would lose it. Our text stays.
            console::line(QStringLiteral(
                "[Wendra] The clipboard was not restored: the program that had it did not hand over all of it in "
                "time. The dictated text stays on the clipboard."));
            return;
        }
        if (stillOurs()) {
            if (m_previous.isEmpty())
                m_clipboard->clear();
            else
                m_clipboard->offer(m_previous, {});
        }
    }

public:
    // `previous` empty: what the clipboard holds now. It is read once this
    // injection is the current one: a clipboard may run the event loop while
    // it reads, and a text asked for meanwhile must wait its turn.
    static void start(const std::shared_ptr<TextInjector::Queue>& queue, const QueuedText& text,
                      std::optional<ClipboardContents> previous)
    {
        auto* injection = new Injection(queue, text.clipboard, {}, text.paste, text.timeoutMs);
        queue->current = injection;
        injection->m_previous = previous ? std::move(*previous) : text.clipboard->contents();
        injection->start(text.text);
    }

private:
    std::shared_ptr<TextInjector::Queue> m_queue;
    ClipboardAccess* m_clipboard;
    quint64 m_ours = 0;
    ClipboardContents m_previous;
    TextInjector::Keystroke m_paste;
    int m_timeoutMs;
    QTimer m_quiet, m_restore;
    QElapsedTimer m_started;
    bool m_pasted = false;
    bool m_fetchedAfterPaste = false;
};

}  // namespace

TextInjector::TextInjector(ClipboardAccess* clipboard, Keystroke paste, QString pasteProblem)
    : m_clipboard(clipboard), m_paste(std::move(paste)), m_pasteProblem(std::move(pasteProblem)),
      m_queue(std::make_shared<Queue>())
{
}

TextInjector::~TextInjector() = default;

ClipboardAccess* TextInjector::clipboard() const
{
    return m_clipboard ? m_clipboard : ClipboardAccess::of(QGuiApplication::clipboard());
}

bool TextInjector::injectViaPasteboard(const QString& text)
{
    ClipboardAccess* clipboard = this->clipboard();
    // A paste never goes into Wendra's own windows (settings, onboarding):
    // the text waits on the clipboard instead.
    const QString unavailable = QGuiApplication::focusWindow()
                                    ? QStringLiteral("a Wendra window has the keyboard.")
                                    : m_pasteProblem;
    if (!unavailable.isEmpty()) {
        leaveOnClipboard(text, unavailable);
        return false;
    }
    injectViaPasteboard(text, clipboard, m_paste);
    return true;
}

void TextInjector::finishPendingRestores(int boundMs)
{
    QElapsedTimer waited;
    waited.start();
    while (m_queue->current && waited.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    m_queue->texts.clear();
    if (Injection* injection = m_queue->current)
        injection->restoreNow();
    // Let a clipboard that talks to its server from the event loop send it.
    QCoreApplication::processEvents();
}

void TextInjector::leaveOnClipboard(const QString& text, const QString& reason)
{
    if (ClipboardAccess* clipboard = this->clipboard())
        clipboard->offer(ClipboardContents::ofText(text), {});
    // The user's clipboard now holds the dictation instead of what they had
    // copied: said on screen too, at this moment.
    usernotice::say(QStringLiteral("Not pasted: ") + reason +
                    QStringLiteral(" The text is on the clipboard: paste it with Ctrl+V."));
}

void TextInjector::injectViaPasteboard(const QString& text, QClipboard* clipboard, const Keystroke& paste,
                                       int restoreAfterMs)
{
    injectViaPasteboard(text, ClipboardAccess::of(clipboard), paste, restoreAfterMs);
}

void TextInjector::injectViaPasteboard(const QString& text, ClipboardAccess* clipboard, const Keystroke& paste,
                                       int restoreAfterMs)
{
    if (!clipboard)
        return;
    const QueuedText request{clipboard, text, paste, restoreAfterMs};
    // While an injection waits for its paste, the next one waits for it;
    // when its time comes it brings back what the first one saved.
    if (m_queue->current) {
        m_queue->texts.append(request);
        return;
    }
    Injection::start(m_queue, request, std::nullopt);
}
