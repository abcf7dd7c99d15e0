/*
 * Snapshots clipboard contents as bytes per MIME type plus Qt's image, and adapts QClipboard to
 * the ClipboardAccess interface. offer puts an ObservedMimeData on the clipboard whose reads
 * schedule the onFetch callback. A running counter numbers each offer, and holds compares against
 * both the latest number and the live data object. ClipboardAccess::of keeps one adapter per
 * QClipboard in a static hash.
 */
#include "output/ClipboardAccess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <memory>

QByteArray ClipboardContents::data(const QString& format) const
{
    // This is a linear search that returns the first match; a missing format gives empty bytes,
    // which look the same as an empty entry.
    for (const auto& [name, bytes] : formats)
        if (name == format)
            return bytes;
    return {};
}

ClipboardContents ClipboardContents::of(const QMimeData* data)
{
    ClipboardContents s;
    // A null QMimeData gives empty contents that still count as complete.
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

ClipboardContents ClipboardContents::ofText(const QString& text)
{
    ClipboardContents s;
    s.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
    return s;
}

QMimeData* ClipboardContents::toMimeData() const
{
    // The caller owns the returned object.
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : formats)
        data->setData(format, bytes);
    if (image.isValid())
        data->setImageData(image);
    return data;
}

namespace {

// Data we put on Qt's clipboard; tells the injection when somebody reads it.
class ObservedMimeData : public QMimeData {
public:
    std::function<void()> onFetch;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        // singleShot(0) defers the callback to the event loop. Each read schedules one call, so a
        // reader that fetches three formats triggers onFetch three times.
        if (onFetch) {
            // Never touch the clipboard while it is serving a request.
            QTimer::singleShot(0, QGuiApplication::instance(), onFetch);
        }
        return QMimeData::retrieveData(mimeType, type);
    }
};

class QtClipboardAccess : public ClipboardAccess {
public:
    explicit QtClipboardAccess(QClipboard* clipboard) : m_clipboard(clipboard) {}

    ClipboardContents contents() override
    {
        return m_clipboard ? ClipboardContents::of(m_clipboard->mimeData(QClipboard::Clipboard)) : ClipboardContents{};
    }

    quint64 offer(const ClipboardContents& contents, std::function<void()> onFetch) override
    {
        // With no clipboard the result is 0; real offers start at 1, and holds also fails without
        // a clipboard.
        if (!m_clipboard)
            return 0;
        auto* data = new ObservedMimeData;
        for (const auto& [format, bytes] : contents.formats)
            data->setData(format, bytes);
        if (contents.image.isValid())
            data->setImageData(contents.image);
        data->onFetch = std::move(onFetch);
        // m_last is a QPointer, so it becomes null once the clipboard deletes this data after a
        // replacement.
        m_last = data;
        m_clipboard->setMimeData(data, QClipboard::Clipboard);  // the clipboard owns it from here
        return ++m_offers;
    }

    bool holds(quint64 offer) const override
    {
        // Both checks are needed: a newer offer of ours changes m_offers, while another program
        // taking the clipboard changes or deletes the object it serves.
        return m_clipboard && offer == m_offers && m_last && m_clipboard->mimeData(QClipboard::Clipboard) == m_last.data();
    }

    void clear() override
    {
        if (m_clipboard)
            m_clipboard->clear(QClipboard::Clipboard);
    }

private:
    QPointer<QClipboard> m_clipboard;
    QPointer<QMimeData> m_last;
    quint64 m_offers = 0;
};

}  // namespace

ClipboardAccess* ClipboardAccess::of(QClipboard* clipboard)
{
    // Entries are never removed and are keyed by the clipboard's address; the shared_ptr keeps
    // each adapter alive for the process.
    static QHash<QClipboard*, std::shared_ptr<ClipboardAccess>> adapters;
    if (!clipboard)
        return nullptr;
    auto& adapter = adapters[clipboard];
    if (!adapter)
        adapter = std::make_shared<QtClipboardAccess>(clipboard);
    return adapter.get();
}
