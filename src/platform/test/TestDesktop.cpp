/*
 * Stands in for a desktop in tests. Its nested backends share the TestDesktop's state: one
 * clipboard with numbered offers, a list of pasted texts, shown overlay frames and hide counts,
 * the focused window and the hold key. platform() hands out fresh backends that all refer to this
 * object, so the TestDesktop must outlive the platform it returns.
 */
#include "platform/test/TestDesktop.h"

#include "input/InputBackend.h"

#include <QPointer>
#include <QTimer>

class TestDesktop::Clipboard : public ClipboardAccess {
public:
    explicit Clipboard(TestDesktop& desktop) : m_desktop(desktop) {}

    ClipboardContents contents() override { return m_desktop.m_contents; }
    quint64 offer(const ClipboardContents& contents, std::function<void()> onFetch) override
    {
        m_desktop.m_contents = contents;
        m_desktop.m_onFetch = std::move(onFetch);
        // Offers are numbered from 1 upward, and the newest becomes the one held. A later offer,
        // copy() or clear() makes earlier numbers stop being held.
        return m_desktop.m_held = ++m_desktop.m_offers;
    }
    // 0 is never held, so an offer number of 0 always reads as not held.
    bool holds(quint64 offer) const override { return offer != 0 && offer == m_desktop.m_held; }
    void clear() override
    {
        m_desktop.m_contents = {};
        m_desktop.m_held = 0;
        m_desktop.m_onFetch = {};
    }

private:
    TestDesktop& m_desktop;
};

class TestDesktop::Keystroke : public PasteKeystroke {
public:
    Keystroke(TestDesktop& desktop, QString problem) : m_desktop(desktop), m_problem(std::move(problem)) {}
    // The paste keystroke and the input backend's postPaste both record what is pasted through
    // fetch().
    void send() override { m_desktop.m_pasted << m_desktop.fetch(); }
    QString problem() const override { return m_problem; }

private:
    TestDesktop& m_desktop;
    QString m_problem;
};

class TestDesktop::Surface : public FloatingSurface {
public:
    explicit Surface(TestDesktop& desktop) : m_desktop(desktop) {}
    void present(const QImage& image, int bottomMargin) override
    {
        m_desktop.m_frames << image;
        m_desktop.m_bottomMargin = bottomMargin;
        m_desktop.m_shown = true;
    }
    void hide() override
    {
        m_desktop.m_shown = false;
        ++m_desktop.m_hides;
    }
    bool isShown() const override { return m_desktop.m_shown; }

private:
    TestDesktop& m_desktop;
};

class TestDesktop::Focus : public FocusedWindow {
public:
    explicit Focus(TestDesktop& desktop) : m_desktop(desktop) {}
    std::optional<quint64> current() override { return m_desktop.focusedWindow; }

private:
    TestDesktop& m_desktop;
};

// Observes no keys (the tests drive the key monitor themselves) but is
// ready, and gives the desktop's hold key where the test set one.
class TestDesktop::Input : public InputBackend {
public:
    explicit Input(TestDesktop& desktop) : m_desktop(desktop) {}
    // The handler is ignored because tests drive the key monitor directly. The status signal is
    // emitted at once so that listeners see a ready backend.
    void start(EventHandler) override { emit statusChanged(); }
    bool canObserveAndInject() const override { return true; }
    QString problem() const override { return {}; }
    void tapSpace() override {}
    void postPaste() override { m_desktop.m_pasted << m_desktop.fetch(); }
    void setEscapeGrabbed(bool) override {}
    void setChordKeysGrabbed(bool) override {}
    QString desktopHoldKey() const override { return m_desktop.holdKey; }

private:
    TestDesktop& m_desktop;
};

// m_context is the receiver for deferred fetch callbacks, so pending ones are dropped when the
// TestDesktop is destroyed.
TestDesktop::TestDesktop(DesktopRoute route) : m_route(route), m_context(std::make_unique<QObject>()) {}

TestDesktop::~TestDesktop() = default;

DesktopPlatform TestDesktop::platform()
{
    DesktopPlatform platform;
    platform.choice.route = m_route;
    platform.input = std::make_unique<Input>(*this);
    platform.clipboard = std::make_unique<Clipboard>(*this);
    // The paste problem is copied when platform() is called, so changing pasteProblem afterwards
    // needs a new platform().
    platform.paste = std::make_unique<Keystroke>(*this, pasteProblem);
    platform.overlay = std::make_unique<Surface>(*this);
    platform.focus = std::make_unique<Focus>(*this);
    platform.pasteProblem = pasteProblem;
    platform.howToDictate = QStringLiteral("hold the spacebar to dictate");
    platform.setup = desktopSetup(m_route);
    // Only routes that have an addShortcuts action get one here. It counts each write and returns
    // shortcutError instead of touching the desktop.
    if (platform.setup.addShortcuts)
        platform.setup.addShortcuts = [this] {
            ++m_shortcutWrites;
            return shortcutError;
        };
    return platform;
}

QString TestDesktop::clipboardText() const
{
    return QString::fromUtf8(m_contents.data(QStringLiteral("text/plain")));
}

QString TestDesktop::fetch()
{
    const QString text = clipboardText();
    if (m_onFetch)
        QTimer::singleShot(0, m_context.get(), [onFetch = m_onFetch] { onFetch(); });
    return text;
}

void TestDesktop::copy(const QString& text)
{
    m_contents = ClipboardContents::ofText(text);
    // Acts like another program copying: no offer of Wendra's is held any more, and no fetch
    // callback stays pending.
    m_held = 0;
    m_onFetch = {};
}
