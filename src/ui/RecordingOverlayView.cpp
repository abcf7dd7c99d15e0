/*
 * Paints the recording overlay as a dark rounded bar, centred in a fixed-size transparent widget.
 * From left to right the bar shows an indicator slot, up to three lines of text, and the elapsed
 * time. The indicator is either a check mark or a five-bar level meter. Every paint reads the
 * current state from the view model, and each changed signal requests a repaint. The bar's height
 * follows the number of laid-out text lines. A 150 ms animation fades the text opacity between 0.5
 * and 1.0 whenever the model's finalized flag flips.
 */
#include "ui/RecordingOverlayView.h"

#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/Widgets.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const QString placeholder = QStringLiteral("Listening...");
constexpr qreal outerPadding = 10;   // between the window edge and the bar
constexpr qreal maxBarWidth = 580;
constexpr qreal hPadding = 16;
constexpr qreal vPadding = 14;
constexpr qreal itemSpacing = 12;
constexpr qreal slotWidth = 36;      // meter and time boxes
constexpr qreal meterHeight = 24;
constexpr int maxTextLines = 3;

// The dim case, and any value not matched above, uses white at 15 % alpha.
QColor barColorFor(RecordingOverlayViewModel::BarColor c)
{
    using BC = RecordingOverlayViewModel::BarColor;
    switch (c) {
    case BC::green: return Style::named(Style::Named::green, true);
    case BC::yellow: return Style::named(Style::Named::yellow, true);
    case BC::orange: return Style::named(Style::Named::orange, true);
    case BC::red: return Style::named(Style::Named::red, true);
    case BC::dim: break;
    }
    return Style::withAlpha(Qt::white, 0.15);
}

QFont textFont() { return Style::font(15, QFont::Normal); }
QFont timeFont() { return Style::monoFont(11, QFont::Medium); }
}  // namespace

RecordingOverlayView::RecordingOverlayView(RecordingOverlayViewModel* model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setFixedSize(panelWidth, panelHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Starting from the model's current flag means no fade runs for the first paint; with no model
    // the text counts as not finalized.
    m_lastFinalized = model && model->isFinalized();
    m_textOpacity = m_lastFinalized ? 1.0 : 0.5;
    m_fade.setDuration(150);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_textOpacity = v.toReal();
        update();
    });
    if (model)
        connect(model, &RecordingOverlayViewModel::changed, this, &RecordingOverlayView::onModelChanged);
}

void RecordingOverlayView::onModelChanged()
{
    // The fade restarts only when the finalized flag actually changes. It begins from the current
    // opacity, so a reversal mid-fade continues from where it is instead of jumping.
    if (m_model && m_model->isFinalized() != m_lastFinalized) {
        m_lastFinalized = m_model->isFinalized();
        m_fade.stop();
        m_fade.setStartValue(m_textOpacity);
        m_fade.setEndValue(m_lastFinalized ? 1.0 : 0.5);
        // A widget that is not visible, such as one only rendered into images, takes the end
        // opacity at once because an animation there would never be seen.
        if (isVisible())
            m_fade.start();
        else
            m_textOpacity = m_lastFinalized ? 1.0 : 0.5;
    }
    update();
}

bool RecordingOverlayView::showsPlaceholder() const
{
    // The placeholder styling applies while recording with no live text and no notice. It also
    // applies whenever processing text exists, so processing messages are drawn in the dim
    // placeholder colour.
    return m_model
           && ((m_model->liveText().isEmpty() && m_model->notice().isEmpty() && m_model->isRecording())
               || !m_model->processingText().isEmpty());
}

QString RecordingOverlayView::displayedText() const
{
    if (!m_model)
        return {};
    // Order of precedence: processing text, then the notice while recording, then the placeholder,
    // then the live text.
    if (!m_model->processingText().isEmpty())
        return m_model->processingText();
    // The recording's limit comes first: the user must see it in time.
    if (m_model->isRecording() && !m_model->notice().isEmpty())
        return m_model->notice();
    return showsPlaceholder() ? placeholder : m_model->liveText();
}

int RecordingOverlayView::textLineCount(qreal width) const
{
    const QString text = displayedText();
    // Empty text still reserves one line, so the bar never collapses below one line of height.
    if (text.isEmpty())
        return 1;
    // The count is capped at maxTextLines, and the line breaks use the same font and width as
    // paintEvent, so the bar height matches the lines drawn.
    return qMax(1, int(ElidingLabel::layoutLines(text, textFont(), int(width), maxTextLines).size()));
}

QRectF RecordingOverlayView::barRect() const
{
    // Example: a wide widget gives barWidth 580, so textWidth = 580 - 32 - 72 - 24 = 452. If the
    // 24 px meter is the tallest item in the row, barHeight = 24 + 28 = 52.
    const qreal barWidth = qMin(maxBarWidth, width() - 2 * outerPadding);
    const qreal textWidth = barWidth - 2 * hPadding - 2 * slotWidth - 2 * itemSpacing;
    const qreal textHeight = QFontMetricsF(textFont()).lineSpacing() * textLineCount(textWidth);
    const qreal rowHeight = std::max({meterHeight, textHeight, QFontMetricsF(timeFont()).height()});
    const qreal barHeight = rowHeight + 2 * vPadding;
    return QRectF((width() - barWidth) / 2, (height() - barHeight) / 2, barWidth, barHeight);
}

void RecordingOverlayView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode overwrites rather than blends, so pixels from the previous frame are cleared to
    // transparent before normal SourceOver drawing resumes.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!m_model)
        return;

    const QRectF bar = barRect();
    QPainterPath shape;
    shape.addRoundedRect(bar, 14, 14);
    p.fillPath(shape, QColor(0, 0, 0, int(0.8 * 255)));
    QPen border(QColor(255, 255, 255, int(0.08 * 255)));
    border.setWidthF(0.5);
    p.setPen(border);
    // The 0.5 px border is inset by half its width, with the radius reduced to match, so the
    // stroke stays on the filled shape's edge.
    p.drawRoundedRect(bar.adjusted(0.25, 0.25, -0.25, -0.25), 13.75, 13.75);

    const QRectF row = bar.adjusted(hPadding, vPadding, -hPadding, -vPadding);
    const qreal midY = row.center().y();

    // 1. Indicator slot: check mark or the five-bar meter.
    const QRectF slot(row.left(), midY - meterHeight / 2, slotWidth, meterHeight);
    if (m_model->showingCopied()) {
        const QPixmap check = Icons::tinted(QStringLiteral("checkmark.circle.fill"),
                                           Style::named(Style::Named::green, true), 20, devicePixelRatioF());
        // The 20 px icon is offset by half its size so it sits centred in the slot.
        p.drawPixmap(QPointF(slot.center().x() - 10, slot.center().y() - 10), check);
    } else {
        constexpr qreal barW = 3, gap = 2;
        // Five 3 px bars with four 2 px gaps make 23 px, so drawing starts 11.5 px left of the
        // slot's centre.
        const qreal meterWidth = 5 * barW + 4 * gap;
        qreal x = slot.center().x() - meterWidth / 2;
        // Still while the recording is being processed.
        const float level = m_model->processingText().isEmpty() ? m_model->audioLevel() : 0.0f;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 5; ++i) {
            // Each bar's height and colour come from the view model for the shared level and the
            // bar index.
            const qreal h = RecordingOverlayViewModel::barHeight(level, i);
            p.setBrush(barColorFor(RecordingOverlayViewModel::barColor(level, i)));
            p.drawRoundedRect(QRectF(x, midY - h / 2, barW, h), 1.5, 1.5);
            x += barW + gap;
        }
    }

    // 2. The text.
    const QRectF textRect(slot.right() + itemSpacing, row.top(),
                          row.width() - 2 * slotWidth - 2 * itemSpacing, row.height());
    const bool isPlaceholder = showsPlaceholder();
    const QColor textColor = isPlaceholder ? QColor(255, 255, 255, int(0.35 * 255))
                                           : QColor(255, 255, 255, int(m_textOpacity * 255));
    const QStringList lines = ElidingLabel::layoutLines(displayedText(), textFont(), int(textRect.width()), maxTextLines);
    const qreal lineHeight = QFontMetricsF(textFont()).lineSpacing();
    // The block of lines is centred on the row's middle, e.g. three 20 px lines start 30 px above
    // midY.
    qreal y = midY - lineHeight * lines.size() / 2;
    p.setFont(textFont());
    p.setPen(textColor);
    for (const QString& line : lines) {
        p.drawText(QRectF(textRect.left(), y, textRect.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }

    // 3. Elapsed time.
    const QRectF timeRect(row.right() - slotWidth, row.top(), slotWidth, row.height());
    p.setFont(timeFont());
    p.setPen(QColor(255, 255, 255, int(0.4 * 255)));
    // The formatted duration comes from the model and is centred in the right-hand slot, which has
    // the same width as the indicator slot.
    p.drawText(timeRect, Qt::AlignCenter, m_model->formattedDuration());
}
