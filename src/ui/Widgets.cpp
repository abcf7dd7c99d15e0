/*
 * Implements the small painted widgets declared in the header: a divider line, a rotating spinner,
 * labels and buttons that draw tinted symbols from Icons::tinted, a word-wrapping label that
 * elides its last line, a rounded container, a clickable row whose children ignore the mouse, an
 * on/off switch, and a form section that stacks rows inside a rounded box with dividers between
 * them. Most keep colours and flags in fields, and their setters store the value and call update()
 * so the next paintEvent uses it. An invalid QColor falls back to a colour taken from the palette
 * through Style at paint time. A free function installs a shared event filter so the wheel over an
 * unfocused combo box, slider or spin box scrolls the page instead.
 */
#include "ui/Widgets.h"

#include "ui/Icons.h"
#include "ui/Style.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPainter>
#include <QScrollBar>
#include <QPainterPath>
#include <QTextLayout>
#include <QChildEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QVBoxLayout>
#include <QtMath>

// ---- Divider ---------------------------------------------------------------

Divider::Divider(QColor color, QWidget* parent) : QWidget(parent), m_color(color)
{
    // The fixed 1 px height with an expanding horizontal policy makes the line span the whole
    // layout width while taking one pixel row.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The fallback is computed on every paint, so a palette change takes effect without calling
    // setColor.
    p.fillRect(rect(), m_color.isValid() ? m_color : Style::primaryText(palette(), 0.12));
}

// ---- Spinner ---------------------------------------------------------------

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    m_timer.setInterval(83);  // one turn a second
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // m_step names the brightest spoke and cycles 0..11, one value per spoke.
        m_step = (m_step + 1) % 12;
        update();
    });
}

void Spinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void Spinner::showEvent(QShowEvent*)
{
    // The timer runs only while the widget is shown, so a hidden spinner gets no ticks; it resumes
    // from the kept m_step.
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    const qreal r = m_diameter / 2.0;
    p.translate(r, r);
    // The spoke width scales with the diameter but is never below 2 px; for example 32 gives about
    // 2.9, and anything under 22 gives 2.
    const qreal width = qMax(2.0, m_diameter / 11.0);
    for (int i = 0; i < 12; ++i) {
        // age is how many ticks ago spoke i was the head; adding 12 before the modulo keeps it
        // non-negative. For example m_step 2 and i 5 give (2 - 5 + 12) % 12 = 9.
        const int age = (m_step - i + 12) % 12;
        // Opacity drops 0.07 per tick of age, from 1.0 at the head to 0.23 at age 11.
        QPen pen(Style::withAlpha(base, 1.0 - age * 0.07));
        pen.setWidthF(width);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.save();
        // Spokes are 30° apart so twelve cover the circle; save/restore keeps the rotations from
        // adding up.
        p.rotate(i * 30.0);
        // Each spoke runs from 48% of the radius outwards and stops half a pen width plus half a
        // pixel inside the edge, so the round cap is not clipped by the widget.
        p.drawLine(QPointF(0, -r * 0.48), QPointF(0, -r + width / 2 + 0.5));
        p.restore();
    }
}

// ---- SymbolLabel -----------------------------------------------------------

SymbolLabel::SymbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent)
    : QLabel(parent), m_symbol(symbol), m_color(color), m_size(size)
{
    setAlignment(Qt::AlignCenter);
    // The pixmap is built here and in setSymbol only, using the device pixel ratio at that moment.
    refresh();
}

void SymbolLabel::setSymbol(const QString& symbol, const QColor& color)
{
    m_symbol = symbol;
    m_color = color;
    refresh();
}

void SymbolLabel::setBox(int width, int height)
{
    // Together with the centred alignment, the symbol sits in the middle of the fixed box.
    setFixedSize(width, height);
}

void SymbolLabel::refresh()
{
    setPixmap(Icons::tinted(m_symbol, m_color, m_size, devicePixelRatioF()));
}

// ---- SymbolButton ----------------------------------------------------------

SymbolButton::SymbolButton(const QString& symbol, const QColor& color, int size, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_color(color), m_size(size)
{
    setCursor(Qt::PointingHandCursor);
    // With no focus policy, clicking the button does not take keyboard focus from other controls.
    setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // Leaves 3 px around the symbol on each side.
    return {m_size + 6, m_size + 6};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor c = m_color;
    // A disabled button is dimmed to 0.4 alpha and a pressed one to 0.6; the icon is tinted anew
    // on every paint.
    if (!isEnabled())
        c = Style::withAlpha(c, 0.4);
    else if (isDown())
        c = Style::withAlpha(c, 0.6);
    const QPixmap pm = Icons::tinted(m_symbol, c, m_size, devicePixelRatioF());
    // Dividing by the pixmap's ratio gives its size in logical pixels; for example a 36 px pixmap
    // at ratio 2 is 18 logical pixels, which is what the centring below needs.
    const QSize logical = pm.size() / pm.devicePixelRatio();
    p.drawPixmap((width() - logical.width()) / 2, (height() - logical.height()) / 2, pm);
}

// ---- ElidingLabel ----------------------------------------------------------

ElidingLabel::ElidingLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidingLabel::setText(const QString& text)
{
    // Equal text returns early, avoiding a needless relayout and repaint.
    if (m_text == text)
        return;
    m_text = text;
    // updateGeometry is needed because heightForWidth depends on the text.
    updateGeometry();
    update();
}

void ElidingLabel::setMaxLines(int lines)
{
    // Values below 1 are raised to 1.
    m_maxLines = qMax(1, lines);
    updateGeometry();
    update();
}

void ElidingLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ElidingLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    // Alignment only affects painting, so no geometry update is needed.
    update();
}

QStringList ElidingLabel::layoutLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QStringList out;
    // A non-positive width yields no lines; heightForWidth still reserves one.
    if (width <= 0)
        return out;
    const QFontMetricsF fm(font);
    // Hard line breaks count: each paragraph is wrapped on its own.
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (int pi = 0; pi < paragraphs.size(); ++pi) {
        const QString& para = paragraphs[pi];
        QTextLayout layout(para, font);
        QTextOption option;
        // Breaks at word boundaries, and inside a word only when a single word is wider than the
        // line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            // An invalid line means the paragraph's text is used up.
            if (!line.isValid())
                break;
            // Setting the width lays the line out, which fixes its textStart and textLength.
            line.setLineWidth(width);
            // This branch is reached once maxLines - 1 lines are collected; for example with
            // maxLines 2 the first line is added normally and the second lands here.
            if (out.size() == maxLines - 1) {
                // The last visible line gets the rest of the text, elided.
                QString rest = para.mid(line.textStart());
                // When paragraphs follow, " …" is appended before eliding, so the ellipsis shows
                // even if this paragraph's remainder fits; elidedText keeps it or cuts the text
                // with its own.
                const bool more = pi + 1 < paragraphs.size();
                // A final paragraph whose remainder fits is shown as is, without ellipsis and
                // without trimming.
                if (more || fm.horizontalAdvance(rest) > width)
                    rest = fm.elidedText(more ? rest + QStringLiteral(" \u2026") : rest, Qt::ElideRight, width);
                out << rest;
                // The layout is closed before the early return.
                layout.endLayout();
                return out;
            }
            // trimmed drops the spaces left at the wrap point.
            out << para.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // An empty paragraph adds an empty entry so blank lines keep their height.
        if (para.isEmpty())
            out << QString();
    }
    return out;
}

int ElidingLabel::heightForWidth(int width) const
{
    // At least one line is counted, so empty text still gets one line's height; for example 3
    // lines at 17.5 px spacing give ceil(52.5) = 53.
    const int lines = qMax(1, int(layoutLines(m_text, font(), width, m_maxLines).size()));
    return qCeil(QFontMetricsF(font()).lineSpacing() * lines);
}

QSize ElidingLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    // The width hint is the first paragraph on one line and the height one line; the real height
    // comes from heightForWidth.
    return {qCeil(fm.horizontalAdvance(m_text.section(QLatin1Char('\n'), 0, 0))), qCeil(fm.lineSpacing())};
}

QSize ElidingLabel::minimumSizeHint() const
{
    // A minimum width of 10 lets layouts squeeze the label, with the text elided.
    return {10, qCeil(QFontMetricsF(font()).lineSpacing())};
}

void ElidingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    // Lines are laid out anew on every paint for the current width.
    const QStringList lines = layoutLines(m_text, font(), width(), m_maxLines);
    const qreal spacing = QFontMetricsF(font()).lineSpacing();
    const qreal total = spacing * lines.size();
    qreal y = 0;
    // Vertical alignment moves the whole block; for example height 60 with 2 lines at 18 px
    // spacing starts at y = 12. Without either flag the block starts at the top.
    if (m_alignment & Qt::AlignVCenter)
        y = (height() - total) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - total;
    for (const QString& line : lines) {
        // Each line gets its own spacing-high rect; horizontal flags come from m_alignment, and
        // the text is always centred vertically inside its line.
        p.drawText(QRectF(0, y, width(), spacing), int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += spacing;
    }
}

// ---- RoundedBox ------------------------------------------------------------

RoundedBox::RoundedBox(qreal radius, QColor fill, QColor border, qreal borderWidth, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_border(border), m_borderWidth(borderWidth)
{
}

void RoundedBox::setColors(const QColor& fill, const QColor& border)
{
    m_fill = fill;
    m_border = border;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside
    // the widget; a 1 px border gives a 0.5 px inset.
    const qreal inset = m_border.isValid() ? m_borderWidth / 2 : 0;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // An invalid fill draws only the border; with both invalid nothing is visible.
    p.setBrush(m_fill.isValid() ? QBrush(m_fill) : Qt::NoBrush);
    if (m_border.isValid()) {
        QPen pen(m_border);
        pen.setWidthF(m_borderWidth);
        p.setPen(pen);
    } else {
        p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(r, m_radius, m_radius);
}

// ---- RowButton -------------------------------------------------------------

RowButton::RowButton(qreal radius, QColor fill, QWidget* parent) : QAbstractButton(parent), m_radius(radius), m_fill(fill)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The fixed vertical policy makes the row's height come from sizeHint, which is the layout's.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RowButton::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void RowButton::adopt(QWidget* child)
{
    // Only sets the attribute, without reparenting; childEvent covers direct children only, so
    // this serves widgets nested deeper.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RowButton::childEvent(QChildEvent* event)
{
    // Every widget added as a direct child stops taking the mouse, so presses and hover reach the
    // button itself.
    if (event->added())
        if (auto* w = qobject_cast<QWidget*>(event->child()))
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
    QAbstractButton::childEvent(event);
}

QSize RowButton::sizeHint() const
{
    // Without a layout the row falls back to 10×10.
    return layout() ? layout()->sizeHint() : QSize(10, 10);
}

QSize RowButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(0, 0);
}

bool RowButton::hasHeightForWidth() const
{
    return layout() && layout()->hasHeightForWidth();
}

int RowButton::heightForWidth(int width) const
{
    // -1 tells Qt there is no height-for-width answer.
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void RowButton::enterEvent(QEnterEvent*)
{
    // Hover is tracked from enter and leave events, so no mouse tracking is needed.
    m_hover = true;
    update();
}

void RowButton::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

void RowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (m_fill.isValid()) {
        p.setBrush(m_fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    // The highlight is drawn over the fill, stronger when pressed (0.08) than on hover (0.04),
    // with a radius of at least 4 so square rows still get rounded corners.
    if (isDown() || m_hover) {
        p.setBrush(Style::primaryText(palette(), isDown() ? 0.08 : 0.04));
        p.drawRoundedRect(QRectF(rect()), qMax<qreal>(m_radius, 4), qMax<qreal>(m_radius, 4));
    }
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // The colour is set through the palette's WindowText role, which QLabel uses for its text.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// ---- Switch ----------------------------------------------------------------

Switch::Switch(Size size, QWidget* parent) : QAbstractButton(parent), m_size(size)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const
{
    switch (m_size) {
    case Size::regular: return {38, 22};
    case Size::small: return {30, 18};
    case Size::mini: return {24, 14};
    }
    // Reached only for a value outside the three enumerators.
    return {38, 22};
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track size comes from sizeHint, not the widget, so a larger widget shows it at the left
    // and centred vertically.
    const QSize s = sizeHint();
    // The half-pixel offsets align edges to pixel centres; for the regular size the track is 37×21
    // at x 0.5.
    const QRectF track(0.5, (height() - s.height()) / 2.0 + 0.5, s.width() - 1, s.height() - 1);
    QColor on = Style::accent(palette());
    QColor off = Style::primaryText(palette(), 0.15);
    QColor fill = isChecked() ? on : off;
    if (!isEnabled())
        fill = Style::withAlpha(fill, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 3 px smaller than the track; regular: 21 - 3 = 18.
    const qreal d = track.height() - 3;
    // The knob sits 1.5 px from the end it rests on; regular: x 2.0 when off and 37.5 - 1.5 - 18 =
    // 18.0 when on.
    const qreal x = isChecked() ? track.right() - 1.5 - d : track.left() + 1.5;
    // A translucent dark disc 0.5 px lower is drawn first, so the knob on top leaves a thin shadow
    // below it.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF0, 0xF0, 0xF0));
    p.drawEllipse(QRectF(x, track.top() + 1.5, d, d));
}

// ---- FormSection -----------------------------------------------------------

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!title.isEmpty()) {
        // The header is added only for a non-empty title.
        auto* header = makeLabel(title, Style::font(12, QFont::DemiBold), Style::secondaryText(palette()), this);
        header->setContentsMargins(4, 0, 0, 0);
        column->addWidget(header);
    }
    // The box colours are taken from the palette once, at construction.
    m_box = new RoundedBox(6, Style::primaryText(palette(), 0.03), Style::primaryText(palette(), 0.08), 1.0, this);
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(10, 6, 10, 6);
    m_rows->setSpacing(6);
    column->addWidget(m_box);
}

void FormSection::addDividerIfNeeded()
{
    // count() includes rows and dividers, so a divider goes before every entry except the first.
    if (m_rows->count() > 0)
        m_rows->addWidget(new Divider(QColor(), m_box));
}

void FormSection::addRow(const QString& label, QWidget* control)
{
    addDividerIfNeeded();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(makeLabel(label, Style::font(13), Style::primaryText(palette()), m_box));
    row->addStretch(1);
    // Reparenting into the box makes the control a child of the drawn rectangle.
    control->setParent(m_box);
    row->addWidget(control);
    m_rows->addLayout(row);
}

void FormSection::addWidget(QWidget* widget)
{
    addDividerIfNeeded();
    widget->setParent(m_box);
    m_rows->addWidget(widget);
}

namespace {

// Passes the wheel on to the page while the control has no focus.
class WheelPasser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // A focused control gets the wheel normally, because the filter returns false.
            if (widget && !widget->hasFocus()) {
                // Handled here but not accepted: Qt offers it to the parents,
                // up to the scroll area.
                event->ignore();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void wheelScrollsPastControls(QWidget* page)
{
    // One filter, owned by the page, serves every control and is deleted with the page.
    auto* passer = new WheelPasser(page);
    const auto guard = [passer](QWidget* control) {
        control->setFocusPolicy(Qt::StrongFocus);  // no focus from the wheel itself
        control->installEventFilter(passer);
    };
    // Only controls already in the page at this call are guarded; ones added later are not.
    for (QComboBox* box : page->findChildren<QComboBox*>())
        guard(box);
    for (QAbstractSlider* slider : page->findChildren<QAbstractSlider*>())
        if (!qobject_cast<QScrollBar*>(slider))
            guard(slider);
    for (QAbstractSpinBox* field : page->findChildren<QAbstractSpinBox*>())
        guard(field);
}
