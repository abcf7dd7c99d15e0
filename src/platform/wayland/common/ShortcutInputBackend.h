#pragma once

#include "input/InputBackend.h"

// The input backend of desktops where the hold key is the desktop's own
// shortcut (a compositor binding, a GNOME custom shortcut) calling
// `wendra-cli ptt press|release|toggle|cancel`, which reaches the key monitor
// through the control service: no key is observed here. Ready when the
// route's readiness check found nothing missing; `problem` otherwise. The
// spacebar is never ours on these desktops, so there is no tap to give back.
class ShortcutInputBackend : public InputBackend {
    Q_OBJECT
public:
    explicit ShortcutInputBackend(QString problem, QObject* parent = nullptr);

    void start(EventHandler handler) override;
    bool canObserveAndInject() const override { return m_problem.isEmpty(); }
    QString problem() const override { return m_problem; }
    void tapSpace() override {}
    void postPaste() override {}
    void setEscapeGrabbed(bool) override {}
    void setChordKeysGrabbed(bool) override {}

private:
    QString m_problem;
    bool m_reported = false;
};
