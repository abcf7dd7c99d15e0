#include "output/TextInjector.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

namespace {

TextInjector::Keystroke& pasteKeystroke()
{
    static TextInjector::Keystroke keystroke;
    return keystroke;
}

// Everything a clipboard held, to be put back later.
struct ClipboardSnapshot {
    QList<std::pair<QString, QByteArray>> formats;
    QVariant image;  // an in-process image (Qt keeps it as a QImage, not as bytes)

    bool isEmpty() const { return formats.isEmpty() && !image.isValid(); }

    static ClipboardSnapshot of(const QMimeData* data)
    {
        ClipboardSnapshot s;
        if (!data)
            return s;
        for (const QString& format : data->formats()) {
            // Qt's own image type is rebuilt from the image below; anything
            // without a slash (selection targets) is no data format.
            if (format == QLatin1String("application/x-qt-image") || !format.contains(QLatin1Char('/')))
                continue;
            s.formats.append({format, data->data(format)});
        }
        if (data->hasImage())
            s.image = data->imageData();
        return s;
    }

    QMimeData* toMimeData() const
    {
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : formats)
            data->setData(format, bytes);
        if (image.isValid())
            data->setImageData(image);
        return data;
    }
};

// Our text on the clipboard; tells the injection when somebody reads it.
class InjectedMimeData : public QMimeData {
public:
    std::function<void()> onFetch;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (onFetch) {
            // Never touch the clipboard while it is serving a request.
            QTimer::singleShot(0, QGuiApplication::instance(), onFetch);
        }
        return QMimeData::retrieveData(mimeType, type);
    }
};

struct QueuedText {
    QPointer<QClipboard> clipboard;
    QString text;
    TextInjector::Keystroke paste;
    int timeoutMs;
};

// Injections asked for while another is still waiting for its paste.
QList<QueuedText>& queue()
{
    static QList<QueuedText> texts;
    return texts;
}

// One injection from setting the text to the restore. One at a time: a
// second text must not replace the first before the target has fetched it.
class Injection : public QObject {
public:
    Injection(QClipboard* clipboard, ClipboardSnapshot previous, TextInjector::Keystroke paste, int timeoutMs)
        : QObject(clipboard), m_clipboard(clipboard), m_previous(std::move(previous)), m_paste(std::move(paste)),
          m_timeoutMs(timeoutMs)
    {
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(TextInjector::quietBeforePasteMs);
        connect(&m_quiet, &QTimer::timeout, this, [this] { sendKeystroke(); });
        m_restore.setSingleShot(true);
        connect(&m_restore, &QTimer::timeout, this, [this] { restore(); });
    }

    static QPointer<Injection>& current()
    {
        static QPointer<Injection> injection;
        return injection;
    }

    bool stillOurs() const
    {
        return m_clipboard && m_ours && m_clipboard->mimeData(QClipboard::Clipboard) == m_ours.data();
    }
    // What the clipboard held before this injection (or before the one it followed).
    ClipboardSnapshot previous() const { return m_previous; }

    void start(const QString& text)
    {
        auto* ours = new InjectedMimeData;
        ours->setText(text);
        QPointer<Injection> self(this);
        ours->onFetch = [self] {
            if (self)
                self->fetched();
        };
        m_ours = ours;
        m_clipboard->setMimeData(ours, QClipboard::Clipboard);  // the clipboard owns it from here
        m_started.start();
        m_quiet.start();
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
        if (m_paste)
            m_paste();
        m_restore.start(m_timeoutMs);
    }

    void restore()
    {
        deleteLater();
        current() = nullptr;
        while (!queue().isEmpty()) {
            QueuedText next = queue().takeFirst();
            if (!next.clipboard)
                continue;
            // The next text goes in now and brings back, in the end, what
            // was there before this one.
            const bool same = next.clipboard == m_clipboard && stillOurs();
            start(next, same ? m_previous : ClipboardSnapshot::of(next.clipboard->mimeData(QClipboard::Clipboard)));
            if (same)
                return;
            break;
        }
        // Restore only while the clipboard still hands out the very object
        // we set: a copy made in the meantime (ours is then deleted) or a
        // later injection leaves it alone.
        if (stillOurs()) {
            if (m_previous.isEmpty())
                m_clipboard->clear(QClipboard::Clipboard);
            else
                m_clipboard->setMimeData(m_previous.toMimeData(), QClipboard::Clipboard);
        }
    }

public:
    static void start(const QueuedText& text, ClipboardSnapshot previous)
    {
        auto* injection = new Injection(text.clipboard, std::move(previous), text.paste, text.timeoutMs);
        current() = injection;
        injection->start(text.text);
    }

private:

    QPointer<QClipboard> m_clipboard;
    QPointer<QMimeData> m_ours;
    ClipboardSnapshot m_previous;
    TextInjector::Keystroke m_paste;
    int m_timeoutMs;
    QTimer m_quiet, m_restore;
    QElapsedTimer m_started;
    bool m_pasted = false;
    bool m_fetchedAfterPaste = false;
};

}  // namespace

void TextInjector::setPasteKeystroke(Keystroke keystroke)
{
    pasteKeystroke() = std::move(keystroke);
}

bool TextInjector::hasPasteKeystroke()
{
    return bool(pasteKeystroke());
}

void TextInjector::injectViaPasteboard(const QString& text)
{
    injectViaPasteboard(text, QGuiApplication::clipboard(), pasteKeystroke());
}

void TextInjector::injectViaPasteboard(const QString& text, QClipboard* clipboard, const Keystroke& paste,
                                       int restoreAfterMs)
{
    if (!clipboard)
        return;
    const QueuedText request{clipboard, text, paste, restoreAfterMs};
    // While an injection waits for its paste, the next one waits for it;
    // when its time comes it brings back what the first one saved.
    if (Injection::current()) {
        queue().append(request);
        return;
    }
    Injection::start(request, ClipboardSnapshot::of(clipboard->mimeData(QClipboard::Clipboard)));
}
