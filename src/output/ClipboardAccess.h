#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>

class QClipboard;
class QMimeData;

// Everything a clipboard held, to be put back later: bytes per MIME type,
// and Qt's in-process image (Qt keeps that one as a QImage, not as bytes).
struct ClipboardContents {
    QList<std::pair<QString, QByteArray>> formats;
    QVariant image;
    // False when the program that owned the clipboard did not hand over
    // every format in time: put back, this copy would lose the rest (or be
    // empty), so it is never restored over the user's clipboard.
    bool complete = true;

    bool isEmpty() const { return formats.isEmpty() && !image.isValid(); }
    QByteArray data(const QString& format) const;

    static ClipboardContents of(const QMimeData* data);
    static ClipboardContents ofText(const QString& text);
    QMimeData* toMimeData() const;
};

// The desktop's clipboard as the paste injection needs it. One per platform
// route: Qt's clipboard where Qt reaches the other programs (X11, Xwayland),
// wlr-data-control on wlroots and KDE. Main thread only.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;

    // What the clipboard holds now, in every format.
    virtual ClipboardContents contents() = 0;
    // Takes the clipboard with `contents`. `onFetch` (may be empty) is called
    // on the main thread, after the request was served, each time another
    // program reads it. Returns a number naming this offer.
    virtual quint64 offer(const ClipboardContents& contents, std::function<void()> onFetch) = 0;
    // True while the clipboard still hands out `offer`'s data (no newer copy).
    virtual bool holds(quint64 offer) const = 0;
    // Leaves the clipboard empty (only called while it holds our offer).
    virtual void clear() = 0;

    // Qt's clipboard (one adapter per QClipboard, kept for the process).
    static ClipboardAccess* of(QClipboard* clipboard);
};
