#pragma once

#include "input/InputBackend.h"

#include <QStringList>

// (No Q_OBJECT: it adds no signals, so the tests need no moc for it.)
// A backend the test drives by hand: it feeds key events to the handler and
// writes everything it is asked to do into `log`, in order.
class FakeInputBackend : public InputBackend {
public:
    using InputBackend::InputBackend;

    void start(EventHandler handler) override
    {
        m_handler = std::move(handler);
        ++startCalls;
        if (startSucceeds)
            m_ready = true;
        emit statusChanged();
    }
    bool canObserveAndInject() const override { return m_ready; }
    QString problem() const override { return m_ready ? QString() : QStringLiteral("fake backend not ready"); }
    void tapSpace() override { log << QStringLiteral("tap"); }
    void postPaste() override { log << QStringLiteral("paste"); }
    void setEscapeGrabbed(bool grabbed) override { log << (grabbed ? QStringLiteral("esc-grab") : QStringLiteral("esc-free")); }
    void setChordKeysGrabbed(bool grabbed) override
    {
        log << (grabbed ? QStringLiteral("chord-grab") : QStringLiteral("chord-free"));
    }

    void setChordKeys(const QStringList& characters) override { chordKeys = characters; }

    // Feeds one event and logs "<label>:<pass|drop>".
    KeyVerdict feed(const QString& label, const KeyEvent& event)
    {
        const KeyVerdict v = m_handler ? m_handler(event) : KeyVerdict::pass;
        log << label + (v == KeyVerdict::pass ? QStringLiteral(":pass") : QStringLiteral(":drop"));
        return v;
    }

    bool startSucceeds = true;
    int startCalls = 0;
    QStringList log;
    QStringList chordKeys;  // last setChordKeys()

private:
    EventHandler m_handler;
    bool m_ready = false;
};
