/*
 * Dialog that waits for one key press and offers it as the second key of a chord shortcut. The
 * capture view holds the focus and turns each press into its characters as if no modifier were
 * held. It passes them through SettingsLogic::capturedKey and reports accepted keys to the dialog,
 * which records the key, leaves the waiting state and repaints. Save and Cancel hand the result to
 * the caller's callbacks. When onCancel is set, closing is left to the caller, for example through
 * closeSheet.
 */
#include "ui/KeyCaptureDialog.h"

#include "ui/SettingsLogic.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

KeyCaptureView::KeyCaptureView(keytext::Provider baseText, QWidget* parent) : QWidget(parent), m_baseText(std::move(baseText))
{
    // Strong focus lets the view take key events; with input methods off, presses arrive as plain
    // key events rather than as composed text.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

QString KeyCaptureView::unmodifiedText(const QKeyEvent& event, const keytext::Provider& baseText)
{
    // Any modifier except the keypad flag changes event.text() (Shift gives the shifted character,
    // Ctrl a control character), so the characters are looked up another way.
    if (event.modifiers() & ~Qt::KeypadModifier) {
        // A scan code of zero means the event has no code to look up.
        const QString base = baseText && event.nativeScanCode() != 0 ? baseText(event.nativeScanCode()) : QString();
        if (!base.isEmpty())
            return base;
        const int key = event.key();
        // Qt's key codes for A to Z and 0 to 9 equal their ASCII codes, so the key code itself
        // gives the upper-case letter or the digit.
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            return QString(QChar(key));
    }
    return event.text();
}

void KeyCaptureView::keyPressEvent(QKeyEvent* event)
{
    // Escape and Return belong to the dialog's Cancel and Save buttons;
    // every other key press is taken and not passed on.
    if (event->modifiers() == Qt::NoModifier &&
        (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->ignore();
        return;
    }
    event->accept();
    // Only text that capturedKey accepts is reported; other presses are swallowed without effect.
    if (const auto key = SettingsLogic::capturedKey(unmodifiedText(*event, m_baseText)); key && onKeyPress)
        onKeyPress(*key);
}

void KeyCaptureView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Takes the focus again each time the view appears.
    setFocus(Qt::OtherFocusReason);
}

KeyCaptureDialog::KeyCaptureDialog(const ChordShortcut& shortcut, keytext::Provider baseText, QWidget* parent)
    : QDialog(parent), m_shortcut(shortcut)
{
    const QString title = QStringLiteral("Remap ") + ChordActions::displayName(shortcut.action);
    setWindowTitle(title);
    setFixedSize(320, 220);
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(makeLabel(title, Style::font(16, QFont::DemiBold), Style::primaryText(pal), this), 0, Qt::AlignHCenter);
    auto* hint = makeLabel(QStringLiteral("Press a single key to set as the second key in the chord."), Style::font(13),
                           Style::secondaryText(pal), this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setFixedWidth(260);
    column->addWidget(hint, 0, Qt::AlignHCenter);

    m_box = new RoundedBox(8, Style::primaryText(pal, 0.05), QColor(), 1.5, this);
    m_box->setFixedSize(200, 60);
    auto* stack = new QStackedLayout(m_box);
    // StackAll shows both layers at once: the labels on top, transparent to the mouse, and the
    // capture view beneath them, which receives clicks and focus.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_capture = new KeyCaptureView(std::move(baseText), m_box);
    auto* labels = new QWidget(m_box);
    labels->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* labelLayout = new QVBoxLayout(labels);
    m_waitingLabel = makeLabel(QStringLiteral("Waiting for key..."), Style::font(14), Style::secondaryText(pal), labels);
    m_keyLabel = makeLabel(QString(), Style::monoFont(24, QFont::Bold), Style::primaryText(pal), labels);
    labelLayout->addWidget(m_waitingLabel, 0, Qt::AlignCenter);
    labelLayout->addWidget(m_keyLabel, 0, Qt::AlignCenter);
    stack->addWidget(labels);
    stack->addWidget(m_capture);
    labels->raise();
    column->addWidget(m_box, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // The buttons never take focus, so keys keep going to the capture view; Return and Escape,
    // which the view ignores, reach the dialog as the default button and as reject.
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setFocusPolicy(Qt::NoFocus);
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_capture->onKeyPress = [this](const QString& key) { keyPressed(key); };
    connect(cancel, &QPushButton::clicked, this, &KeyCaptureDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Save does nothing until a key has been captured; refresh also keeps the button disabled
        // until then.
        if (!m_capturedKey.isEmpty() && onSave)
            onSave(m_capturedKey);
    });
    refresh();
    m_capture->setFocus();
}

void KeyCaptureDialog::keyPressed(const QString& key)
{
    m_capturedKey = key;
    m_waiting = false;
    refresh();
}

void KeyCaptureDialog::refresh()
{
    const QPalette pal = palette();
    // The border shows the accent colour while waiting and turns green once a key is in.
    const QColor border = m_waiting ? Style::accent(pal) : Style::named(Style::Named::green, Style::isDark(pal));
    m_box->setColors(Style::primaryText(pal, 0.05), Style::withAlpha(border, 0.5));
    m_waitingLabel->setVisible(m_waiting);
    m_keyLabel->setVisible(!m_waiting);
    m_keyLabel->setText(m_capturedKey);
    m_save->setEnabled(!m_capturedKey.isEmpty());
}

void KeyCaptureDialog::reject()
{
    // When an onCancel callback is set, the dialog is not closed here. closeSheet calls done
    // directly, so it doesn't come back through this override.
    if (onCancel)
        onCancel();
    else
        QDialog::reject();
}
