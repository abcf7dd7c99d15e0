#pragma once

#include "input/InputBackend.h"

#include <functional>

// The input backend of desktops where the hold key is the desktop's own
// shortcut (a compositor binding, a GNOME custom shortcut) calling
// `wendra-cli ptt press|release|toggle|cancel`, which reaches the key monitor
// through the control service: no key is observed here. Ready when the
// route's readiness check found nothing missing; `problem` otherwise. The
// spacebar is never ours on these desktops, so there is no tap to give back.
class ShortcutInputBackend : public InputBackend {
    Q_OBJECT
public:
    // `check` (may be empty) is the route's readiness check, run at every
    // start(): what is missing, in the user's words, or empty.
    explicit ShortcutInputBackend(QString problem, std::function<QString()> check = {}, QObject* parent = nullptr);

    void start(EventHandler handler) override;
    bool canObserveAndInject() const override { return m_problem.isEmpty(); }
    QString problem() const override { return m_problem; }
    void tapSpace() override {}
    void postPaste() override {}
    void setEscapeGrabbed(bool) override {}
    void setChordKeysGrabbed(bool) override {}

private:
    QString m_problem;
    std::function<QString()> m_check;
    bool m_reported = false;
};
