/*
 * Builds and paints the chord popup panel: a header with the title, language pickers, settings and
 * close, a three-page stack (processing, no result, result), and a footer with Copy and Replace.
 * Everything shown comes from the view model: sync reads title, languages, page, text, message and
 * button states each time the model emits changed, and once at the end of construction. Buttons
 * only call the std::function actions the owner installs, and an unset action is skipped. The
 * pickers write the chosen code back to the model. Every control refuses keyboard focus.
 */
#include "ui/ChordPopupView.h"

#include "settings/Languages.h"

#include "ui/Style.h"
#include "ui/Widgets.h"
#include "ui/models/ChordPopupViewModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Maps an opacity of 0 to 1 onto an alpha of 0 to 255, rounded: 0.15 gives 38.25, so alpha 38.
QColor white(qreal opacity)
{
    return QColor(255, 255, 255, qRound(opacity * 255));
}


// "[C] Copy": a bracketed hint and a label on a faint rounded background.
class FooterButton : public QAbstractButton {
public:
    // An empty hint key means the bracket is never drawn, whatever setShowsHint is given; Open
    // Settings is built that way.
    FooterButton(const QString& label, const QString& hint, QWidget* parent)
        : QAbstractButton(parent), m_key(hint)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setShowsHint(true);
    }

    // The bracketed key, shown only where the key works.
    void setShowsHint(bool shows)
    {
        // With key "C" and shows true the hint becomes "[C]". updateGeometry is needed because the
        // width from sizeHint changes with the hint.
        m_hint = shows && !m_key.isEmpty() ? QStringLiteral("[%1]").arg(m_key) : QString();
        updateGeometry();
        update();
    }
    QString hint() const { return m_hint; }

    QSize sizeHint() const override
    {
        const QFontMetrics hint(Style::font(10, QFont::Medium));
        const QFontMetrics label(Style::font(12, QFont::Medium));
        // 8 px padding on each side, plus the hint and a 4 px gap only when a hint is set;
        // paintEvent lays text out with the same numbers.
        const int w = 8 + (m_hint.isEmpty() ? 0 : hint.horizontalAdvance(m_hint) + 4) + label.horizontalAdvance(text()) + 8;
        const int h = 4 + qMax(hint.height(), label.height()) + 4;
        return {w, h};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Disabled (nothing to act on): drawn faint.
        const double dim = isEnabled() ? 1.0 : 0.4;
        // A pressed button gets 0.16, otherwise 0.08, times 0.4 when disabled: a disabled
        // unpressed button gets 0.032, so alpha 8.
        p.setBrush(white((isDown() ? 0.16 : 0.08) * dim));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        const QFont hintFont = Style::font(10, QFont::Medium);
        const QFont labelFont = Style::font(12, QFont::Medium);
        int x = 8;
        p.setFont(hintFont);
        p.setPen(white(0.4 * dim));
        // x moves past the hint by its width plus the same 4 px gap that sizeHint counts, so the
        // label starts where the size allows for it.
        if (!m_hint.isEmpty()) {
            const int hintWidth = QFontMetrics(hintFont).horizontalAdvance(m_hint);
            p.drawText(QRect(x, 0, hintWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_hint);
            x += hintWidth + 4;
        }
        p.setFont(labelFont);
        p.setPen(white(0.8 * dim));
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString m_key;
    QString m_hint;
};

// Each item's text is the display name and its data the code. sync and the activated handlers look
// items up by data, never by text.
QComboBox* makePicker(const QList<QPair<QString, QString>>& entries, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setFont(Style::font(11));
    box->setFocusPolicy(Qt::NoFocus);
    for (const auto& [code, name] : entries)
        box->addItem(name, code);
    // The width is sized for about four characters rather than the longest name, so long language
    // names do not widen the fixed-size header.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(4);
    return box;
}

// A labelled picker 100 px wide: "From" / "To" and the menu.
QWidget* makeLabelledPicker(const QString& label, QComboBox* box, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    // The holder is fixed at 100 px; the box gets stretch 1 and takes whatever the label leaves.
    holder->setFixedWidth(100);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(makeLabel(label, Style::font(11), white(0.85), holder));
    row->addWidget(box, 1);
    return holder;
}

}  // namespace

ChordPopupView::ChordPopupView(ChordPopupViewModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // 360 by 280, from panelWidth and panelHeight; nothing in the panel resizes it.
    setFixedSize(panelWidth, panelHeight);
    // Together with the clear in paintEvent, this leaves the corners outside the rounded rectangle
    // transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    // The popup is always dark, whatever the desktop's scheme.
    setPalette(Style::darkPalette());
    setAutoFillBackground(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 6);
    header->setSpacing(8);
    m_title = makeLabel(QString(), Style::font(13, QFont::DemiBold), Qt::white, this);
    header->addWidget(m_title);
    m_pickers = new QWidget(this);
    auto* pickerRow = new QHBoxLayout(m_pickers);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(8);
    m_from = makePicker(languages::all(), m_pickers);
    m_to = makePicker(languages::concrete(), m_pickers);
    // Shown while the target picker's index is -1, which sync sets when the model's target code is
    // not among the items.
    m_to->setPlaceholderText(QStringLiteral("Choose"));
    pickerRow->addWidget(makeLabelledPicker(QStringLiteral("From"), m_from, m_pickers));
    pickerRow->addWidget(new SymbolLabel(QStringLiteral("arrow.right"), white(0.5), 10, m_pickers));
    pickerRow->addWidget(makeLabelledPicker(QStringLiteral("To"), m_to, m_pickers));
    header->addWidget(m_pickers);
    header->addStretch(1);
    m_settings = new SymbolButton(QStringLiteral("gearshape"), white(0.6), 12, this);
    m_settings->setToolTip(QStringLiteral("Settings"));
    header->addWidget(m_settings);
    m_close = new SymbolButton(QStringLiteral("xmark"), white(0.6), 11, this);
    m_close->setToolTip(QStringLiteral("Close"));
    header->addWidget(m_close);
    root->addLayout(header);

    root->addWidget(new Divider(white(0.1), this));

    // Content.
    auto* contentHolder = new QWidget(this);
    auto* content = new QVBoxLayout(contentHolder);
    content->setContentsMargins(12, 8, 12, 8);
    content->setSpacing(0);
    // The order pages are added in is what sync and currentPage rely on: 0 processing, 1 no
    // result, 2 result.
    m_pages = new QStackedWidget(contentHolder);

    auto* processing = new QWidget(m_pages);
    auto* pv = new QVBoxLayout(processing);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(12);
    pv->addStretch(1);
    auto* spinner = new Spinner(29, processing);  // regular size at 90 %
    spinner->setColor(white(0.85));
    pv->addWidget(spinner, 0, Qt::AlignHCenter);
    pv->addWidget(makeLabel(QStringLiteral("Processing..."), Style::font(12), white(0.5), processing), 0, Qt::AlignHCenter);
    pv->addStretch(1);
    m_pages->addWidget(processing);

    auto* empty = new QWidget(m_pages);
    auto* ev = new QVBoxLayout(empty);
    ev->setContentsMargins(0, 0, 0, 0);
    ev->setSpacing(10);
    ev->addStretch(1);
    m_message = makeLabel(QStringLiteral("No result"), Style::font(13), white(0.6), empty);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    ev->addWidget(m_message);
    m_openSettings = new FooterButton(QStringLiteral("Open Settings"), QString(), empty);
    ev->addWidget(m_openSettings, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    m_pages->addWidget(empty);

    m_result = new QPlainTextEdit(m_pages);
    m_result->setReadOnly(true);
    // The result can be selected with the mouse but never edited or focused, so the keyboard stays
    // with the other application.
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->setFrameShape(QFrame::NoFrame);
    m_result->setFocusPolicy(Qt::NoFocus);
    m_result->setFont(Style::font(13));
    m_result->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_result->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_result->document()->setDocumentMargin(2);  // the 2 px vertical padding
    QPalette rp = m_result->palette();
    // A transparent base lets the panel's own fill show behind the text.
    rp.setColor(QPalette::Base, Qt::transparent);
    rp.setColor(QPalette::Text, white(0.9));
    m_result->setPalette(rp);
    m_result->viewport()->setAutoFillBackground(false);
    m_result->setAutoFillBackground(false);
    m_pages->addWidget(m_result);

    content->addWidget(m_pages);
    root->addWidget(contentHolder, 1);

    root->addWidget(new Divider(white(0.1), this));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    footer->setSpacing(10);
    m_copy = new FooterButton(QStringLiteral("Copy"), QStringLiteral("C"), this);
    m_replace = new FooterButton(QStringLiteral("Replace"), QStringLiteral("R"), this);
    footer->addWidget(m_copy);
    footer->addWidget(m_replace);
    footer->addStretch(1);
    root->addLayout(footer);

    // Guards against an action that was never installed.
    auto run = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    connect(m_copy, &QAbstractButton::clicked, this, [this, run] { run(onCopy); });
    connect(m_replace, &QAbstractButton::clicked, this, [this, run] { run(onReplace); });
    connect(m_close, &QAbstractButton::clicked, this, [this, run] { run(onDismiss); });
    connect(m_settings, &QAbstractButton::clicked, this, [this, run] { run(onSettings); });
    connect(m_openSettings, &QAbstractButton::clicked, this, [this, run] { run(onSettings); });
    // activated is emitted only for a user's choice, not when sync calls setCurrentIndex, so
    // syncing never echoes back into the model.
    connect(m_from, &QComboBox::activated, this, [this](int i) {
        if (m_model)
            m_model->chooseSourceLanguage(m_from->itemData(i).toString());
    });
    connect(m_to, &QComboBox::activated, this, [this](int i) {
        if (m_model)
            m_model->chooseTargetLanguage(m_to->itemData(i).toString());
    });
    // Without a model nothing is connected and sync returns at once, so the panel keeps its
    // initial texts.
    if (m_model)
        connect(m_model, &ChordPopupViewModel::changed, this, &ChordPopupView::sync);
    sync();
}

void ChordPopupView::setShowsKeyHints(bool shows)
{
    m_showsKeyHints = shows;
    // m_copy and m_replace are both created as FooterButton in the constructor, which these casts
    // depend on.
    static_cast<FooterButton*>(m_copy)->setShowsHint(shows);
    static_cast<FooterButton*>(m_replace)->setShowsHint(shows);
}

QString ChordPopupView::keyHint(QAbstractButton* button) const
{
    // Any other button, including Open Settings, has no key hint.
    if (button != m_copy && button != m_replace)
        return {};
    return static_cast<FooterButton*>(button)->hint();
}

int ChordPopupView::currentPage() const
{
    return m_pages->currentIndex();
}

void ChordPopupView::sync()
{
    if (!m_model)
        return;
    m_title->setText(m_model->title());
    m_pickers->setVisible(m_model->showsLanguagePickers());
    const int fromIndex = m_from->findData(m_model->sourceLanguage());
    // A source code not in the list (index -1) leaves the current choice alone. The index is set
    // only when it differs.
    if (fromIndex >= 0 && fromIndex != m_from->currentIndex())
        m_from->setCurrentIndex(fromIndex);
    // No target yet: the picker shows its placeholder until the user picks one.
    const int toIndex = m_to->findData(m_model->targetLanguage());
    // Unlike the source picker, -1 is applied here, which clears the selection and shows the
    // placeholder.
    if (toIndex != m_to->currentIndex())
        m_to->setCurrentIndex(toIndex);
    // Processing wins over any text. Otherwise an empty result shows the message page, even when
    // the model has a message.
    if (m_model->isProcessing())
        m_pages->setCurrentIndex(0);
    else if (m_model->resultText().isEmpty())
        m_pages->setCurrentIndex(1);
    else
        m_pages->setCurrentIndex(2);
    // Setting the text only when it changed keeps the user's selection and scroll position across
    // unrelated model updates.
    if (m_result->toPlainText() != m_model->resultText())
        m_result->setPlainText(m_model->resultText());
    m_message->setText(m_model->message().isEmpty() ? QStringLiteral("No result") : m_model->message());
    m_openSettings->setVisible(m_model->messageNeedsSettings());
    // Copy and Replace act on a result only, never on a message.
    m_copy->setEnabled(m_model->hasResult());
    m_replace->setEnabled(m_model->hasResult());
}

// The Source mode first wipes the buffer to fully transparent. Then a 95 % opaque fill is drawn
// with radius 12, and a 0.5 px border is inset by 0.25 px with radius 11.75, so the stroke stays
// inside the widget.
void ChordPopupView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRectF r = QRectF(rect());
    QColor fill = Style::darkPalette().color(QPalette::Window);
    fill.setAlphaF(0.95f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 12, 12);
    QPen border(white(0.15));
    border.setWidthF(0.5);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), 11.75, 11.75);
}
