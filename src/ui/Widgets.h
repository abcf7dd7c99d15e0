#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// Small building blocks shared by the windows. They draw; they decide nothing.

// A horizontal line of one colour (the designs' dividers), 1 px high.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QColor color = QColor(), QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;  // invalid: the palette's mid-tone text at 15 %
};

// An indeterminate progress spinner: twelve fading spokes.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 32, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_diameter;
    int m_step = 0;
    QColor m_color;
    QTimer m_timer;
};

// A symbol drawn in one colour; optional fixed box around it.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& color);
    void setBox(int width, int height);

private:
    void refresh();
    QString m_symbol;
    QColor m_color;
    int m_size;
};

// A borderless button showing only a symbol (close, gear, pencil, trash).
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, const QColor& color, int size, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    QColor m_color;
    int m_size;
};

// A label laid out by the caller that wraps to at most `maxLines` lines and
// ends the last one with an ellipsis when the text does not fit.
class ElidingLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setMaxLines(int lines);
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The lines shown for a width: wrapped at word boundaries, at most
    // maxLines, the last one elided with "…" when text remains.
    static QStringList layoutLines(const QString& text, const QFont& font, int width, int maxLines);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    int m_maxLines = 1;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// A container drawn as a rounded rectangle with an optional fill and border.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(qreal radius, QColor fill, QColor border = QColor(), qreal borderWidth = 1.0, QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& border);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
    qreal m_borderWidth;
};

// A plain button whose whole area is clickable and whose content is laid
// out by the caller (give it a layout; child widgets ignore the mouse). Drawn
// as a rounded rectangle filled with `fill` (none when invalid); pressed and
// hovered states darken it slightly.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(qreal radius = 0, QColor fill = QColor(), QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    // Makes a child ignore the mouse so the row gets every click.
    void adopt(QWidget* child);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void childEvent(QChildEvent*) override;

private:
    qreal m_radius;
    QColor m_fill;
    bool m_hover = false;
};

// In a page that scrolls, the wheel scrolls the page: a choice list, slider
// or number field under the pointer changes only once it has the keyboard
// focus (clicked or tabbed to), never while the user scrolls past it.
void wheelScrollsPastControls(QWidget* page);

// A label with a font and a colour in one call.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// An on/off switch (a pill with a sliding knob); checkable button.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    enum class Size { regular, small, mini };
    explicit Switch(Size size = Size::regular, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Size m_size;
};

// A titled, rounded group of rows like a settings form section.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& title, QWidget* parent = nullptr);
    // Adds a row: a label at the left and a control at the right.
    void addRow(const QString& label, QWidget* control);
    // Adds a free widget spanning the row.
    void addWidget(QWidget* widget);

private:
    void addDividerIfNeeded();
    QWidget* m_box;
    class QVBoxLayout* m_rows;
};
