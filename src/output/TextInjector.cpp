#include "output/TextInjector.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <optional>

namespace {

TextInjector::Keystroke& pasteKeystroke()
{
    static TextInjector::Keystroke keystroke;
    return keystroke;
}

// The injection whose restore is still to come: what we put on the
// clipboard and what was there before it.
struct PendingRestore {
    QPointer<QClipboard> clipboard;
    QPointer<QMimeData> ours;
    std::optional<QString> previous;
};

PendingRestore& pendingRestore()
{
    static PendingRestore pending;
    return pending;
}

bool stillOurs(const PendingRestore& p)
{
    return p.clipboard && p.ours && p.clipboard->mimeData(QClipboard::Clipboard) == p.ours.data();
}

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
    // Keep the previous plain text, if any. When the clipboard still holds the
    // text of an injection whose restore has not run yet, the text to bring
    // back is the one that injection saved, not our own.
    std::optional<QString> previous;
    PendingRestore& pending = pendingRestore();
    if (pending.clipboard == clipboard && stillOurs(pending)) {
        previous = pending.previous;
    } else if (const QMimeData* current = clipboard->mimeData(QClipboard::Clipboard); current && current->hasText()) {
        previous = current->text();
    }

    auto* ours = new QMimeData;
    ours->setText(text);
    clipboard->setMimeData(ours, QClipboard::Clipboard);  // the clipboard owns it from here
    pending = {clipboard, ours, previous};

    if (paste)
        paste();

    // Restore only while the clipboard still hands out the very object we set:
    // a copy made in the meantime (ours is then deleted) or a later injection
    // leaves it alone.
    QPointer<QClipboard> board(clipboard);
    QPointer<QMimeData> guard(ours);
    QTimer::singleShot(restoreAfterMs, clipboard, [board, guard, previous] {
        PendingRestore state{board, guard, previous};
        if (!stillOurs(state))
            return;
        if (pendingRestore().ours == guard)
            pendingRestore() = {};
        if (previous)
            board->setText(*previous, QClipboard::Clipboard);
        else
            board->clear(QClipboard::Clipboard);
    });
}
