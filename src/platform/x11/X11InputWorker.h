#pragma once

// The X11 backend's worker, private to src/platform/x11. Its methods are
// defined by job:
//   X11Connection.cpp  the two connections: opening, closing, status
//   X11Keymap.cpp      key codes, their names and text, the modifier map
//   X11Grabs.cpp       passive key grabs and holding the keyboard
//   X11Posting.cpp     XTest posts: the tapped space, the paste, replays
//   X11Observer.cpp    the RECORD stream and what each key was

#include "platform/x11/X11InputBackend.h"

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <thread>
#include <vector>

namespace x11input {

// A key event as RECORD reported it.
struct RawKey {
    quint8 type;
    quint8 keycode;
    quint16 state;
    quint32 time;
};

// A key the server delivered to our grab on the control connection.
struct Evidence {
    quint8 type;
    quint8 keycode;
    quint32 time;
    qint64 seenAt;
};

// One of our own XTest posts, until its record comes.
struct PostedKey {
    quint8 keycode;
    bool press;
    qint64 postedAt;
};

// How long a delivery to our grab whose record has not come yet keeps the
// keyboard held.
constexpr int kUnrecordedHoldMs = 1000;

// The character a keysym types: Latin-1 keysyms are their code point,
// 0x01000000 + U the Unicode ones; others type none we name.
QString characterOf(xcb_keysym_t sym);

}  // namespace x11input

// Owns both X connections; lives on the backend's worker thread. Every
// method runs there, called through queued invocations.
class X11InputWorker : public QObject {
public:
    using RawKey = x11input::RawKey;
    using Evidence = x11input::Evidence;
    using PostedKey = x11input::PostedKey;

    // connection (X11Connection.cpp)
    explicit X11InputWorker(X11InputBackend* backend, QByteArray display);
    ~X11InputWorker() override { shutdown(); }
    void start();
    void shutdown();
    void flush();
    void onReaderEnded();

    // grabs (X11Grabs.cpp)
    void setEscapeGrabbed(bool grabbed);
    void setChordKeysGrabbed(bool grabbed);
    void setPopupKeysGrabbed(bool grabbed);
    void setChordKeys(const QStringList& characters);
    void settle(quint8 keycode, bool press, bool replayIt, quint32 spacePress);
    void releaseIfUnwanted();

    // posting (X11Posting.cpp)
    void tapSpace(quint32 press);
    void endSpacePressForTheUser();
    void paste();
    void replay(quint8 keycode, bool press, quint32 spacePress = 0);

    // observing (X11Observer.cpp)
    void onRecorded(const std::vector<RawKey>& keys);

private:
    // connection (X11Connection.cpp)
    bool open(QString* problem);
    void close();
    void report(bool ready, const QString& problem);

    // keyboard mapping (X11Keymap.cpp)
    void loadKeyboardMapping();
    void refreshMapping();
    bool isChordCode(quint8 code) const { return code && m_chordCodes[code]; }

    // grabs (X11Grabs.cpp)
    std::array<quint16, 4> lockCombinations() const;
    bool grabLocks(quint8 code, bool checked);
    void ungrabLocks(quint8 code);
    bool grabAllModifiers(quint8 code);
    bool isPassivelyGrabbed(quint8 code) const;
    void ungrabPassive(quint8 code);
    void grabPassive(quint8 code);
    bool holdWanted() const;
    bool hasFreshEvidence() const;
    void releaseKeyboard();
    void holdKeyboard();
    void warnOnce(const QString& what);

    // posting (X11Posting.cpp)
    void post(quint8 code, bool press, bool marked);

    // observing (X11Observer.cpp)
    void readRecord();
    void syncControl();
    void drainControl();
    void handleRecorded(const RawKey& raw);
    QStringList focusWindowClasses();
    quint64 clipboardChangesBefore(quint32 time);
    bool focusOwnsClipboard();
    bool takeEvidence(const RawKey& raw);
    bool takePosted(quint8 code, bool press);
    bool keyIsDownOnServer(quint8 code);

    X11InputBackend* m_backend;
    QByteArray m_display;
    QElapsedTimer m_clock;

    xcb_connection_t* m_ctrl = nullptr;
    xcb_connection_t* m_data = nullptr;
    xcb_window_t m_root = 0;
    xcb_record_context_t m_context = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
    std::thread m_reader;
    bool m_running = false;
    QString m_lastProblem;
    QSet<QString> m_warned;

    std::array<InputKey, 256> m_keyName{};
    std::array<bool, 256> m_isModifier{};
    std::array<QString, 256> m_keyText{};
    quint8 m_spaceCode = 0, m_escapeCode = 0, m_cCode = 0, m_vCode = 0, m_controlCode = 0;
    // Second keys of the chords, as characters, and the codes grabbed for them.
    QStringList m_chordChars{QStringLiteral("C"), QStringLiteral("T"), QStringLiteral("R"), QStringLiteral("D"),
                             QStringLiteral("S")};
    std::array<bool, 256> m_chordCodes{};
    // XFIXES: the first event code, and the CLIPBOARD owner changes seen.
    quint8 m_xfixesEvent = 0;
    xcb_atom_t m_clipboardAtom = XCB_NONE;
    std::deque<quint32> m_clipboardChangeTimes;  // server times of recent owner changes
    quint64 m_clipboardChangesPruned = 0;
    quint16 m_numLockMask = XCB_MOD_MASK_2;

    bool m_wantEscape = false, m_escapeGrabbed = false;
    bool m_wantChord = false, m_chordGrabbed = false;
    bool m_wantPopup = false, m_popupGrabbed = false;
    std::array<bool, 256> m_popupCodes{};  // C and R, grabbed for the chord popup
    bool m_keyboardHeld = false;   // we took an explicit keyboard grab
    bool m_recheckQueued = false;
    bool m_spaceUnrecorded = false;  // our grab took a spacebar press whose record is still to come
    int m_awaitingVerdicts = 0;    // intercepted keys handed to the main thread, no verdict yet
    bool m_spaceHeld = false;      // a real, intercepted spacebar press is down
    bool m_spaceResolved = false;  // ... and the monitor already settled it as a tap
    quint32 m_spacePresses = 0;    // intercepted spacebar presses so far (numbers them)

    std::deque<Evidence> m_evidence;
    std::deque<PostedKey> m_posted;
    std::array<bool, 256> m_down{};       // real key state, for auto-repeat
    std::array<bool, 256> m_xtestDown{};  // keys our posts left down
};
