/*
 * Builds the onboarding window's widgets from an OnboardingModel and keeps them in step with it.
 * The model's stepChanged signal rebuilds the page for the new step and slides it in through
 * SlideStack. Its changed signal either rebuilds the page without a slide, when the step's key (a
 * string of the flags that choose its layout) differs from the one shown, or only updates the live
 * parts the page kept pointers to: the recording counter or the download progress. Buttons only
 * call into the model, and what they change on screen arrives through those two signals. After
 * each signal, the segmented progress bar and the Back/forward row are refreshed from the model.
 */
#include "ui/OnboardingView.h"

#include "ui/Icons.h"
#include "ui/OnboardingModel.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

// Holds one child filling it; replacing it can slide the new one in from the
// right (or left) while both fade. Only the current page outlives a
// transition: a page on its way out is hidden and deleted when its slide
// ends, when a newer change interrupts it, or when the stack is hidden, so
// no earlier page is ever drawn under the current one.
class SlideStack : public QWidget {
public:
    explicit SlideStack(QWidget* parent) : QWidget(parent) {}
    // Slide and fade length in milliseconds; zero or less makes every change immediate, as
    // setContent checks.
    int duration = 300;

    // Takes the new page over by reparenting it; direction > 0 brings it in from the right, < 0
    // from the left, 0 swaps at once.
    void setContent(QWidget* next, int direction)
    {
        // Any slide still running is ended first, so at most two pages ever exist and the old one
        // stands at (0, 0) when the new slide begins.
        finishTransition();
        QWidget* old = m_current;
        m_current = next;
        next->setParent(this);
        next->setGeometry(rect());
        // With no previous page, no direction, no duration, or the stack not visible (hideEvent
        // would cut a slide short anyway), the old page goes at once and the new one is shown in
        // place.
        if (!old || direction == 0 || duration <= 0 || !isVisible()) {
            discard(old);
            next->show();
            return;
        }
        m_leaving = old;
        // With a width of 500 and direction +1, shift is 500: the new page starts at x = 500 and
        // moves to 0 while the old one moves from 0 to -500.
        const int shift = width() * (direction > 0 ? 1 : -1);
        next->move(shift, 0);
        next->show();
        // The group is parented to the stack and each animation to the group, so deleting the
        // group deletes all four animations.
        auto* group = new QParallelAnimationGroup(this);
        // Captures by reference, which holds only because it is called just below, within this
        // call.
        auto addSlide = [&](QWidget* w, QPoint from, QPoint to, qreal o0, qreal o1) {
            auto* slide = new QPropertyAnimation(w, "pos", group);
            slide->setStartValue(from);
            slide->setEndValue(to);
            slide->setDuration(duration);
            slide->setEasingCurve(QEasingCurve::InOutQuad);
            // setGraphicsEffect takes ownership of the effect; finishTransition removes the
            // current page's effect again, and the leaving page takes its effect with it when it
            // is deleted.
            auto* effect = new QGraphicsOpacityEffect(w);
            w->setGraphicsEffect(effect);
            auto* fade = new QPropertyAnimation(effect, "opacity", group);
            fade->setStartValue(o0);
            fade->setEndValue(o1);
            fade->setDuration(duration);
            fade->setEasingCurve(QEasingCurve::InOutQuad);
            group->addAnimation(slide);
            group->addAnimation(fade);
        };
        addSlide(old, QPoint(0, 0), QPoint(-shift, 0), 1.0, 0.0);
        addSlide(next, QPoint(shift, 0), QPoint(0, 0), 0.0, 1.0);
        m_group = group;
        // A slide that runs to its end settles through the same path as an interrupted one.
        connect(group, &QAbstractAnimation::finished, this, [this] { finishTransition(); });
        group->start();
    }

    // Lets resizeEvent leave a sliding page where the animation puts it.
    bool isAnimating() const { return m_group && m_group->state() == QAbstractAnimation::Running; }

    void replaceQuietly(QWidget* next) { setContent(next, 0); }

    // Ends a running slide at once: the page that was leaving goes, the
    // current one stands in place without its fade.
    void finishTransition()
    {
        // The group is detached and disconnected before it is stopped, so none of its signals can
        // reach this function again while it is being torn down.
        if (QParallelAnimationGroup* group = m_group) {
            m_group = nullptr;
            group->disconnect(this);
            group->stop();  // a stopped animation moves nothing any more
            // Deleted later rather than now, since this can run from inside the group's own
            // finished signal.
            group->deleteLater();
        }
        discard(m_leaving);
        m_leaving = nullptr;
        if (m_current) {
            // Removing the effect deletes it and draws the page at full opacity; resetting the
            // geometry places a page stopped mid-slide, or one resized during the slide, at the
            // stack's full rect.
            m_current->setGraphicsEffect(nullptr);
            m_current->setGeometry(rect());
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // During a slide the size is applied when it ends, in finishTransition.
        if (m_current && !isAnimating())
            m_current->setGeometry(rect());
    }

    void hideEvent(QHideEvent* event) override
    {
        // A hidden stack keeps no leaving page, so nothing stale is shown when it reappears.
        finishTransition();
        QWidget::hideEvent(event);
    }

private:
    // Hidden at once (so it is never painted again), deleted once the event
    // that may have come from one of its buttons is over.
    static void discard(QWidget* page)
    {
        // Null happens for the first page and when a page was already deleted, which the QPointer
        // members turn into null.
        if (!page)
            return;
        page->hide();
        page->deleteLater();
    }

    // QPointers, so a page or group deleted by someone else reads as null here rather than
    // dangling.
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    QPointer<QParallelAnimationGroup> m_group;
};

namespace {

// Six rounded segments, filled up to the current step.
class ProgressSegments : public QWidget {
public:
    // The height is fixed at 4 pixels, the same as each segment drawn in paintEvent.
    ProgressSegments(OnboardingModel* model, QWidget* parent) : QWidget(parent), m_model(model) { setFixedHeight(4); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const int n = OnboardingModel::totalSteps;
        const qreal gap = 4;
        // The width is shared among six segments after five 4-pixel gaps: a width of 440 gives
        // (440 - 20) / 6 = 70 per segment.
        const qreal w = (width() - gap * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            // Segments 0 through the current step are filled, so step 0 fills one and the last
            // step fills all six, the count filledSegments reports.
            const bool filled = m_model && i <= m_model->currentStep();
            p.setBrush(filled ? Style::accent(palette()) : Style::withAlpha(Style::secondaryText(palette()), 0.2));
            p.drawRoundedRect(QRectF(i * (w + gap), 0, w, 4), 2, 2);
        }
    }

private:
    // Held as a QPointer, so painting after the model is gone draws every segment empty.
    QPointer<OnboardingModel> m_model;
};

// Wraps to a fixed width and reserves the height the text needs at that width.
QLabel* centredText(const QString& text, qreal size, const QColor& color, int maxWidth, QWidget* parent)
{
    QLabel* label = makeLabel(text, Style::font(size), color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFixedWidth(maxWidth);
    // Every line stays visible when a step holds more than its usual content.
    label->setMinimumHeight(label->heightForWidth(maxWidth));
    return label;
}

QWidget* grantedLabel(const QString& text, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QColor green = Style::named(Style::Named::green, Style::isDark(holder->palette()));
    row->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), green, 15, holder));
    row->addWidget(makeLabel(text, Style::font(15, QFont::Medium), green, holder));
    return holder;
}

// Marked as the default button for its look; autoDefault is off so focusing other buttons does not
// make them default in its place.
QPushButton* prominentButton(const QString& text, int maxWidth, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setDefault(true);
    b->setAutoDefault(false);
    b->setMinimumHeight(32);
    b->setFont(Style::font(13));
    // Wider than its text allows by 40 pixels at most.
    b->setMaximumWidth(maxWidth + 40);
    return b;
}

// The common opening of a step: icon, bold title, explanation.
QVBoxLayout* stepColumn(QWidget* page, const QString& symbol, Style::Named color, int iconSize, const QString& title,
                        qreal titleSize, const QString& text, qreal textSize, int textWidth)
{
    // The layout is installed on the page itself; an empty text adds no label, which the welcome
    // step uses to add its own two-line text instead.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const QColor tint = Style::named(color, Style::isDark(page->palette()));
    column->addWidget(new SymbolLabel(symbol, tint, iconSize, page), 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(title, Style::font(titleSize, QFont::Bold), Style::primaryText(page->palette()), page), 0,
                      Qt::AlignHCenter);
    if (!text.isEmpty())
        column->addWidget(centredText(text, textSize, Style::secondaryText(page->palette()), textWidth, page), 0,
                          Qt::AlignHCenter);
    return column;
}

// Reads colours from parent's palette, so parent must not be null.
QWidget* featureRow(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto* icon = new SymbolLabel(symbol, Style::named(Style::Named::blue, Style::isDark(parent->palette())), 14, row);
    icon->setFixedWidth(20);
    l->addWidget(icon);
    l->addWidget(makeLabel(text, Style::font(13), Style::secondaryText(parent->palette()), row));
    l->addStretch(1);
    return row;
}

// Like featureRow, parent must not be null; the row aligns to the top so the icon stays beside the
// title when the description is taller.
QWidget* tipRow(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->setAlignment(Qt::AlignTop);
    auto* icon = new SymbolLabel(symbol, Style::named(Style::Named::blue, Style::isDark(parent->palette())), 14, row);
    icon->setBox(20, 20);
    l->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(title, Style::font(13, QFont::DemiBold), Style::primaryText(parent->palette()), row));
    texts->addWidget(makeLabel(description, Style::font(12), Style::secondaryText(parent->palette()), row));
    l->addLayout(texts);
    l->addStretch(1);
    return row;
}

}  // namespace

OnboardingView::OnboardingView(OnboardingModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // Fixed size, so pages are laid out for one known area and SlideStack's slide distance is
    // constant.
    setFixedSize(viewWidth, viewHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* progressHolder = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressHolder);
    progressLayout->setContentsMargins(40, 20, 40, 0);
    m_progress = new ProgressSegments(model, progressHolder);
    progressLayout->addWidget(m_progress);
    root->addWidget(progressHolder);

    // Stretch 1 gives the stack all height left after the progress row and the buttons.
    m_stack = new SlideStack(this);
    m_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    root->addWidget(m_stack, 1);

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(40, 0, 40, 24);
    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setMinimumHeight(32);
    m_back->setFont(Style::font(13));
    m_back->setAutoDefault(false);
    m_forward = prominentButton(QString(), 200, this);
    nav->addWidget(m_back);
    nav->addStretch(1);
    nav->addWidget(m_forward);
    root->addLayout(nav);

    // The model may be null (the constructor accepts it), so every call into it is guarded.
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->goBack();
    });
    connect(m_forward, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->goForward();
    });
    if (m_model) {
        connect(m_model, &OnboardingModel::stepChanged, this, &OnboardingView::onStepChanged);
        connect(m_model, &OnboardingModel::changed, this, &OnboardingView::onChanged);
    }
    // Builds the first page with no slide, so the view shows something before any signal arrives.
    onStepChanged(m_model ? m_model->currentStep() : 0, 0);
}

void OnboardingView::setAnimationDuration(int ms)
{
    // Passing 0 makes later step changes swap pages at once, as SlideStack::setContent checks.
    m_stack->duration = ms;
}

QWidget* OnboardingView::pageArea() const
{
    return m_stack;
}

int OnboardingView::filledSegments() const
{
    // Bounded so an out-of-range step still reports between 0 and 6.
    return m_model ? qBound(0, m_model->currentStep() + 1, OnboardingModel::totalSteps) : 0;
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The base event runs first, then the model is told, so it starts its work for a view already
    // shown.
    if (m_model)
        m_model->appeared();
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    // The model is told before the base handler runs.
    if (m_model)
        m_model->disappeared();
    QWidget::hideEvent(event);
}

void OnboardingView::onStepChanged(int step, int direction)
{
    // These point into the page about to be discarded; clearing them first keeps onChanged from
    // writing into deleted widgets.
    m_listeningLabel = nullptr;
    m_modelProgressLabel = nullptr;
    m_modelProgressBar = nullptr;
    m_shownStep = step;
    // Remembered so onChanged can tell whether the model's new state needs another layout.
    m_shownKey = stepKey(step);
    m_stack->setContent(buildStep(step), direction);
    m_progress->update();
    refreshNavigation();
}

// Handles every model change without a step change, choosing between a quiet rebuild and an update
// in place.
void OnboardingView::onChanged()
{
    if (!m_model)
        return;
    // A step change that arrived without stepChanged is shown without a slide.
    if (m_model->currentStep() != m_shownStep) {
        onStepChanged(m_model->currentStep(), 0);
        return;
    }
    const QString key = stepKey(m_shownStep);
    if (key != m_shownKey) {
        m_listeningLabel = nullptr;
        m_modelProgressLabel = nullptr;
        m_modelProgressBar = nullptr;
        m_shownKey = key;
        // The layout-choosing flags changed: the same step is rebuilt and swapped in with no
        // animation.
        m_stack->replaceQuietly(buildStep(m_shownStep));
    } else if (m_listeningLabel) {
        // Only the test step while recording sets this label, and its seconds are not part of the
        // key, so the counter updates without a rebuild.
        m_listeningLabel->setText(QStringLiteral("Listening... (%1s)").arg(m_model->testRecordingDuration()));
    } else {
        // Returns at once unless the download layout is shown, so calling it on every other change
        // does nothing.
        showModelProgress();
    }
    refreshNavigation();
}

void OnboardingView::showModelProgress()
{
    if (!m_model || !m_modelProgressLabel || !m_modelProgressBar)
        return;
    m_modelProgressLabel->setText(m_model->modelProgressText());
    const qint64 total = m_model->modelBytesTotal();
    // Busy indicator until the size is known, then how much of it arrived.
    m_modelProgressBar->setRange(0, total > 0 ? 1000 : 0);
    if (total > 0)
        m_modelProgressBar->setValue(int(1000 * qBound<qint64>(0, m_model->modelBytesReceived(), total) / total));
}

void OnboardingView::refreshNavigation()
{
    if (!m_model)
        return;
    // Text and enabled state come from the model on every change, since they depend on the step's
    // flags.
    m_back->setVisible(m_model->showsBack());
    m_forward->setText(m_model->forwardTitle());
    m_forward->setEnabled(m_model->forwardEnabled());
}

// Two states with equal keys share one layout; anything that changes the page's widgets must be in
// the key, and live values such as byte counts and recording seconds are left out so they update
// in place.
QString OnboardingView::stepKey(int step) const
{
    if (!m_model)
        return {};
    switch (step) {
    case 1: return QStringLiteral("1:%1").arg(m_model->accessibilityGranted());
    case 2: return QStringLiteral("2:%1").arg(m_model->microphoneGranted());
    case 3:
        // The four model-step flags and the error text: a new error, or a download ending,
        // rebuilds the page, while progress does not.
        return QStringLiteral("3:%1%2%3%4:%5")
            .arg(m_model->modelDownloaded())
            .arg(m_model->isDownloadingModel())
            .arg(m_model->isImportingModel())
            .arg(m_model->modelFromFile())
            .arg(m_model->modelError());
    case 4:
        // The two-string arg fills %2 and %3 in one call, so text containing "%" is not
        // substituted a second time.
        return QStringLiteral("4:%1:%2:%3")
            .arg(m_model->isTestRecording())
            .arg(m_model->testProcessingText(), m_model->testTranscription());
    // Steps 0 and 5 have one layout each, so their key is only the step number and they are never
    // rebuilt quietly.
    default: return QString::number(step);
    }
}

QWidget* OnboardingView::buildStep(int step)
{
    // Created without a parent; SlideStack::setContent reparents it, and the caller owns it until
    // then.
    auto* page = new QWidget;
    // Copied by hand, as an unparented widget does not yet inherit the view's palette.
    page->setPalette(palette());
    const QPalette pal = palette();
    // With no model, every branch falls back to its fixed text and the state where nothing is
    // granted or running.
    OnboardingModel* m = m_model;
    switch (step) {
    case 1: {
        QVBoxLayout* c = stepColumn(page, QStringLiteral("lock.shield"), Style::Named::orange, 48,
                                    OnboardingModel::permissionTitle, 24, OnboardingModel::permissionBody, 14, 380);
        if (m && m->accessibilityGranted()) {
            c->addWidget(grantedLabel(OnboardingModel::permissionGrantedLabel, page), 0, Qt::AlignHCenter);
            // On Wayland the key is the desktop's: say how to set it.
            if (const QString guide = m->desktopGuide(); !guide.isEmpty()) {
                auto* label = centredText(guide, 11, Style::tertiaryText(pal), 440, page);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                c->addWidget(label, 0, Qt::AlignHCenter);
            }
            if (m->canAddDesktopShortcuts()) {
                // The button shows until addDesktopShortcuts has left a result, then the result
                // replaces it.
                if (m->desktopShortcutsResult().isEmpty()) {
                    auto* add = prominentButton(QStringLiteral("Add the Shortcuts to GNOME"), 260, page);
                    connect(add, &QPushButton::clicked, this, [this] {
                        if (m_model)
                            m_model->addDesktopShortcuts();
                    });
                    c->addWidget(add, 0, Qt::AlignHCenter);
                } else {
                    c->addWidget(centredText(m->desktopShortcutsResult(), 11, Style::secondaryText(pal), 400, page), 0,
                                 Qt::AlignHCenter);
                }
            }
        } else {
            // Without access: a retry button above the session's instructions.
            auto* box = new QVBoxLayout;
            box->setSpacing(12);
            auto* retry = prominentButton(QStringLiteral("Try Again"), 220, page);
            connect(retry, &QPushButton::clicked, this, [this] {
                if (m_model)
                    m_model->retryInputAccess();
            });
            box->addWidget(retry, 0, Qt::AlignHCenter);
            box->addWidget(centredText(m ? m->accessInstructions() : QString(), 11, Style::tertiaryText(pal), 400, page), 0,
                           Qt::AlignHCenter);
            c->addLayout(box);
        }
        break;
    }
    case 2: {
        QVBoxLayout* c = stepColumn(page, QStringLiteral("mic.circle"), Style::Named::red, 48, QStringLiteral("Microphone Access"), 24,
                                    QStringLiteral("Wendra needs access to your microphone to hear your voice and convert it to text."),
                                    14, 380);
        // The page shows either the granted line or what to check, never both.
        if (m && m->microphoneGranted())
            c->addWidget(grantedLabel(QStringLiteral("Microphone access granted"), page), 0, Qt::AlignHCenter);
        else
            c->addWidget(centredText(OnboardingModel::microphoneHelp(), 11, Style::tertiaryText(pal), 380, page), 0,
                         Qt::AlignHCenter);
        break;
    }
    case 3: {
        QVBoxLayout* c = stepColumn(page, QStringLiteral("arrow.down.circle"), Style::Named::blue, 48,
                                    m ? m->modelStepTitle() : QStringLiteral("Download Speech Model"), 24,
                                    m ? m->modelStepText()
                                      : QStringLiteral("Wendra uses a local AI model for fast, private transcription. "
                                                       "The small model works great for most users."),
                                    14, 380);
        // Makes a fresh button on each call, as both the downloading and the error layouts add
        // one; its dialog is parented to the top-level window.
        auto fileButton = [this, page] {
            auto* pick = new QPushButton(QStringLiteral("Use a Model File I Already Have\u2026"), page);
            pick->setObjectName(QStringLiteral("use-model-file"));
            pick->setFont(Style::font(12));
            pick->setAutoDefault(false);
            connect(pick, &QPushButton::clicked, this, [this] {
                if (m_model)
                    m_model->chooseModelFile(window());
            });
            return pick;
        };
        // The order sets precedence: a ready model outranks a running download, which outranks an
        // error, which outranks the idle buttons.
        if (m && m->modelDownloaded()) {
            c->addWidget(grantedLabel(QStringLiteral("Model ready"), page), 0, Qt::AlignHCenter);
        } else if (m && m->isDownloadingModel()) {
            auto* box = new QVBoxLayout;
            box->setSpacing(8);
            // Kept so showModelProgress can update this page in place; onStepChanged and onChanged
            // clear the pointers before the page is replaced.
            m_modelProgressBar = new QProgressBar(page);
            m_modelProgressBar->setObjectName(QStringLiteral("model-progress"));
            m_modelProgressBar->setFixedWidth(280);
            m_modelProgressBar->setTextVisible(false);
            box->addWidget(m_modelProgressBar, 0, Qt::AlignHCenter);
            m_modelProgressLabel = makeLabel(QString(), Style::font(11), Style::secondaryText(pal), page);
            m_modelProgressLabel->setObjectName(QStringLiteral("model-progress-text"));
            box->addWidget(m_modelProgressLabel, 0, Qt::AlignHCenter);
            // Filled at once, so the page never shows blank progress until the next change.
            showModelProgress();
            c->addLayout(box);
            // While an import runs the file button is hidden, so a second file cannot be chosen
            // during it.
            if (!m->isImportingModel())
                c->addWidget(fileButton(), 0, Qt::AlignHCenter);
        } else if (m && !m->modelError().isEmpty()) {
            auto* error = centredText(m->modelError(), 12, Style::named(Style::Named::red, Style::isDark(pal)), 400, page);
            error->setObjectName(QStringLiteral("model-error"));
            c->addWidget(error, 0, Qt::AlignHCenter);
            // Retry starts a download again, side by side with choosing a local file.
            auto* retry = prominentButton(QStringLiteral("Retry"), 120, page);
            retry->setObjectName(QStringLiteral("retry-download"));
            connect(retry, &QPushButton::clicked, this, [this] {
                if (m_model)
                    m_model->startModelDownload();
            });
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(12);
            buttons->addStretch(1);
            buttons->addWidget(retry);
            buttons->addWidget(fileButton());
            buttons->addStretch(1);
            c->addLayout(buttons);
            c->addWidget(centredText(QStringLiteral("No internet here? Choose a Whisper model in ggml format (a .bin "
                                                    "file such as ggml-small.bin) that you copied to this computer."),
                                     11, Style::tertiaryText(pal), 400, page),
                         0, Qt::AlignHCenter);
        } else {
            auto* download = prominentButton(QStringLiteral("Download Model"), 240, page);
            download->setObjectName(QStringLiteral("download-model"));
            connect(download, &QPushButton::clicked, this, [this] {
                if (m_model)
                    m_model->startModelDownload();
            });
            c->addWidget(download, 0, Qt::AlignHCenter);
            c->addWidget(fileButton(), 0, Qt::AlignHCenter);
        }
        break;
    }
    case 4: {
        QVBoxLayout* c = stepColumn(page, QStringLiteral("waveform.circle"), Style::Named::purple, 48, QStringLiteral("Test It Out"), 24,
                                    m ? m->testPrompt()
                                      : QStringLiteral("Hold the spacebar and speak. When you release, your words will appear below."),
                                    14, 380);
        // A fixed 320 by 100 box holding one of four test states, in the order recording,
        // processing, transcript, idle.
        auto* box = new RoundedBox(12, Style::primaryText(pal, 0.05), QColor(), 1.0, page);
        box->setFixedSize(320, 100);
        auto* inner = new QVBoxLayout(box);
        inner->setAlignment(Qt::AlignCenter);
        if (m && m->isTestRecording()) {
            inner->setSpacing(8);
            auto* mic = new SymbolLabel(QStringLiteral("mic.fill"), Style::named(Style::Named::red, Style::isDark(pal)), 24, box);
            auto* effect = new QGraphicsOpacityEffect(mic);
            mic->setGraphicsEffect(effect);
            // Parented to the mic label, so the endless pulse (loop count -1) is destroyed with
            // the page.
            auto* pulse = new QPropertyAnimation(effect, "opacity", mic);
            pulse->setStartValue(1.0);
            pulse->setKeyValueAt(0.5, 0.35);
            pulse->setEndValue(1.0);
            pulse->setDuration(1000);
            pulse->setLoopCount(-1);
            pulse->start();
            inner->addWidget(mic, 0, Qt::AlignHCenter);
            // onChanged rewrites this label's seconds on each change while recording.
            m_listeningLabel = makeLabel(QStringLiteral("Listening... (%1s)").arg(m->testRecordingDuration()), Style::font(13),
                                         Style::secondaryText(pal), box);
            inner->addWidget(m_listeningLabel, 0, Qt::AlignHCenter);
        } else if (m && !m->testProcessingText().isEmpty()) {
            inner->setSpacing(8);
            auto* spinner = new Spinner(24, box);
            spinner->setColor(Style::secondaryText(pal));
            inner->addWidget(spinner, 0, Qt::AlignHCenter);
            auto* working = makeLabel(m->testProcessingText(), Style::font(13), Style::secondaryText(pal), box);
            working->setObjectName(QStringLiteral("test-processing"));
            inner->addWidget(working, 0, Qt::AlignHCenter);
        } else if (m && !m->testTranscription().isEmpty()) {
            inner->setSpacing(6);
            inner->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"),
                                             Style::named(Style::Named::green, Style::isDark(pal)), 16, box),
                             0, Qt::AlignHCenter);
            auto* text = new ElidingLabel(box);
            text->setObjectName(QStringLiteral("test-transcript"));
            text->setFont(Style::font(13));
            text->setMaxLines(3);
            text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            text->setText(m->testTranscription());
            // Fixed at 288 pixels wide with the height three lines need at that width, so a long
            // transcript is cut off rather than growing the box.
            text->setFixedWidth(320 - 32);
            text->setFixedHeight(text->heightForWidth(320 - 32));
            inner->addWidget(text, 0, Qt::AlignHCenter);
        } else {
            inner->setSpacing(8);
            inner->addWidget(new SymbolLabel(QStringLiteral("hand.point.down"), Style::secondaryText(pal), 24, box), 0,
                             Qt::AlignHCenter);
            inner->addWidget(makeLabel(QStringLiteral("Hold spacebar to start"), Style::font(13), Style::secondaryText(pal), box), 0,
                             Qt::AlignHCenter);
        }
        c->addWidget(box, 0, Qt::AlignHCenter);
        // Shown only after a transcript, under the box.
        if (m && !m->testTranscription().isEmpty())
            c->addWidget(centredText(QStringLiteral("In normal use, this text gets typed directly into whatever app you're using."),
                                     11, Style::tertiaryText(pal), 360, page),
                         0, Qt::AlignHCenter);
        break;
    }
    case 5: {
        QVBoxLayout* c = stepColumn(page, QStringLiteral("party.popper"), Style::Named::yellow, 48, QStringLiteral("You're All Set!"), 28,
                                    QStringLiteral("Wendra is ready to use. Here are some quick tips:"), 14, 380);
        auto* list = new QVBoxLayout;
        list->setSpacing(12);
        list->setContentsMargins(0, 8, 0, 0);
        list->addWidget(tipRow(QStringLiteral("keyboard"), QStringLiteral("Activate"),
                               QStringLiteral("Hold spacebar for half a second to start recording"), page));
        list->addWidget(tipRow(QStringLiteral("escape"), QStringLiteral("Cancel"), QStringLiteral("Press Escape at any time to cancel"), page));
        list->addWidget(tipRow(QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("Tray"),
                               QStringLiteral("Click the Wendra icon in the tray for settings"), page));
        list->addWidget(tipRow(QStringLiteral("text.quote"), QStringLiteral("Formats"),
                               QStringLiteral("Choose a format to auto-style your transcriptions"), page));
        // Finishing registers Wendra to start at login: say so, and where to undo it.
        auto* login = tipRow(QStringLiteral("power"), QStringLiteral("Starts at login"),
                             QStringLiteral("Wendra will start each time you log in. To stop that, switch off "
                                            "\u201cStart Wendra at login\u201d in Settings \u2192 General."),
                             page);
        login->setObjectName(QStringLiteral("login-tip"));
        // The description is the last QLabel among the row's direct children, being added after
        // the title; it is wrapped to two lines only when both labels are found.
        if (QList<QLabel*> labels = login->findChildren<QLabel*>(Qt::FindDirectChildrenOnly); labels.size() >= 2) {
            labels.last()->setWordWrap(true);
            labels.last()->setFixedWidth(330);  // two lines, as wide as the tips above
        }
        list->addWidget(login);
        auto* holder = new QWidget(page);
        holder->setLayout(list);
        c->addWidget(holder, 0, Qt::AlignHCenter);
        break;
    }
    // Step 0, and any step number not matched above, shows the welcome page.
    default: {
        // No text is passed, so stepColumn adds none and the two-line intro below is added on its
        // own.
        QVBoxLayout* c = stepColumn(page, QStringLiteral("mic.badge.plus"), Style::Named::blue, 56, QStringLiteral("Welcome to Wendra"), 28,
                                    QString(), 15, 360);
        auto* intro = centredText(QStringLiteral("Turn your voice into text anywhere on your desktop.\n"
                                                 "Hold spacebar, speak, release, and your words appear."),
                                  15, Style::secondaryText(pal), 360, page);
        c->addWidget(intro, 0, Qt::AlignHCenter);
        auto* list = new QVBoxLayout;
        list->setSpacing(10);
        list->setContentsMargins(0, 8, 0, 0);
        list->addWidget(featureRow(QStringLiteral("keyboard"), QStringLiteral("Long-press spacebar to activate"), page));
        list->addWidget(featureRow(QStringLiteral("waveform"), QStringLiteral("Speak naturally in any language"), page));
        list->addWidget(featureRow(QStringLiteral("text.cursor"), QStringLiteral("Text appears right where you type"), page));
        list->addWidget(featureRow(QStringLiteral("text.quote"), QStringLiteral("Auto-format as emails, bullets, and more"), page));
        auto* holder = new QWidget(page);
        holder->setLayout(list);
        c->addWidget(holder, 0, Qt::AlignHCenter);
        break;
    }
    }
    // Ownership passes to the caller, which hands the page straight to the SlideStack.
    return page;
}
