// The choice of desktop route and the wlroots route's pieces that need no
// compositor: which session gets which route, the keys a paste types in a
// given keyboard layout, the binding lines the onboarding shows, and how the
// global shortcuts portal's reports become one press and one release.
#include "platform/HoldKeyDebounce.h"
#include "platform/SessionRoute.h"
#include "platform/wayland/wlroots/VirtualKeyboardPaste.h"
#include "platform/wayland/wlroots/WlrootsRoute.h"

#include <QtTest>
#include <xkbcommon/xkbcommon.h>

namespace {

// Compiles an xkb keymap for a layout on the evdev rules and a pc105 model, and returns it as
// text, or empty if it does not compile. XKB_CONTEXT_NO_ENVIRONMENT_NAMES keeps XKB_DEFAULT_*
// variables from changing the layout asked for.
QByteArray keymapFor(const char* layout, const char* variant = "")
{
    QByteArray text;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    if (xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
        char* s = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = s;
        // xkbcommon hands back a malloc'd string that the caller frees; QByteArray has already
        // copied it.
        free(s);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

}  // namespace

// Needs no compositor: each test calls a pure function or a state machine with hand-made input.
class TestWaylandRoutes : public QObject {
    Q_OBJECT
private slots:
    void routeFollowsTheSession_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("forceX11");
        // The route is carried as an int and compared as one below.
        QTest::addColumn<int>("route");
        const int x11 = int(DesktopRoute::x11), wlr = int(DesktopRoute::wlroots), kde = int(DesktopRoute::kde),
                  gnome = int(DesktopRoute::gnome), none = int(DesktopRoute::none);
        QTest::newRow("X11 session") << "x11" << "" << ":0" << "GNOME" << false << x11;
        // The session type decides: an X11 session stays X11 even though a Wayland socket exists.
        QTest::newRow("X11 session beside a Wayland socket") << "x11" << "wayland-0" << ":0" << "KDE" << false << x11;
        QTest::newRow("sway") << "wayland" << "wayland-1" << ":0" << "sway" << false << wlr;
        QTest::newRow("Hyprland") << "wayland" << "wayland-1" << "" << "Hyprland" << false << wlr;
        QTest::newRow("unknown desktop: wlroots protocols tried") << "wayland" << "wayland-1" << "" << "" << false << wlr;
        // An empty session type with a Wayland socket still gets the wlroots route.
        QTest::newRow("compositor started by hand") << "" << "wayland-1" << "" << "" << false << wlr;
        // "Wayland" with a capital letter is still taken as Wayland.
        QTest::newRow("Plasma") << "Wayland" << "wayland-0" << ":1" << "KDE" << false << kde;
        QTest::newRow("GNOME") << "wayland" << "wayland-0" << ":0" << "GNOME" << false << gnome;
        // "ubuntu:GNOME" is a colon-separated desktop list, and it still matches GNOME.
        QTest::newRow("Ubuntu's GNOME") << "wayland" << "wayland-0" << ":0" << "ubuntu:GNOME" << false << gnome;
        QTest::newRow("forced X11 through Xwayland") << "wayland" << "wayland-0" << ":0" << "GNOME" << true << x11;
        // Forcing X11 gives no route when there is no X display to fall back to.
        QTest::newRow("forced X11 without Xwayland") << "wayland" << "wayland-0" << "" << "sway" << true << none;
        // A Wayland session type without WAYLAND_DISPLAY gives no route, even with ":0" set.
        QTest::newRow("Wayland session without its socket") << "wayland" << "" << ":0" << "sway" << false << none;
        QTest::newRow("no desktop at all") << "tty" << "" << "" << "" << false << none;
    }
    void routeFollowsTheSession()
    {
        QFETCH(QString, type);
        QFETCH(QString, wayland);
        QFETCH(QString, display);
        QFETCH(QString, desktop);
        QFETCH(bool, forceX11);
        QFETCH(int, route);
        // Built by hand, so the test's own environment never takes part in the choice.
        SessionFacts facts;
        facts.sessionType = type;
        facts.waylandDisplay = wayland;
        facts.x11Display = display;
        facts.currentDesktop = desktop;
        facts.forceX11 = forceX11;
        const RouteChoice choice = chooseRoute(facts);
        QCOMPARE(int(choice.route), route);
        // Only a session without a route says why, and then always.
        QCOMPARE(choice.reason.isEmpty(), choice.route != DesktopRoute::none);
    }

    // The paste types Control and the key that gives "v" in the user's own
    // layout: on Dvorak that is the key labelled "." on a US keyboard.
    void pasteKeysComeFromTheUsersLayout_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QByteArray>("variant");
        QTest::addColumn<quint32>("v");
        // Expected codes are Linux input codes, 8 lower than the xkb keycodes: V is xkb 55, so 47.
        QTest::newRow("us") << QByteArray("us") << QByteArray() << quint32(47);         // KEY_V
        QTest::newRow("us dvorak") << QByteArray("us") << QByteArray("dvorak") << quint32(52);  // KEY_DOT
        // AZERTY keeps "v" on the same key as US.
        QTest::newRow("fr") << QByteArray("fr") << QByteArray() << quint32(47);
    }
    void pasteKeysComeFromTheUsersLayout()
    {
        QFETCH(QByteArray, layout);
        QFETCH(QByteArray, variant);
        QFETCH(quint32, v);
        const QByteArray keymap = keymapFor(layout.constData(), variant.constData());
        // An empty keymap means xkbcommon could not compile the layout, so the checks below would
        // be meaningless.
        QVERIFY(!keymap.isEmpty());
        const VirtualKeyboardPaste::Keys keys = VirtualKeyboardPaste::keysIn(keymap);
        QCOMPARE(keys.v, v);
        QCOMPARE(keys.control, quint32(29));  // KEY_LEFTCTRL
        QVERIFY(keys.controlMask != 0);
    }
    void aLayoutWithoutTheKeysGivesNone()
    {
        // Text that is not a keymap gives 0 for both keys.
        const VirtualKeyboardPaste::Keys keys = VirtualKeyboardPaste::keysIn("not a keymap");
        QCOMPARE(keys.v, 0u);
        QCOMPARE(keys.control, 0u);
    }

    // Events at times in ms: A Activated, D Deactivated, X the expiry check,
    // C the session closed. Changes: P pressed, R released, - none.
    void holdKeyReportsBecomeOnePressAndOneRelease_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("changes");
        // Traced as the rows expect. "lost release": the last repeat is at 690, X2190 is 1500 ms
        // later and releases, X2189 does not, and the late D2300 changes nothing. "expected
        // later": repeats were seen in the first hold, so the second hold, pressed at 1000, ends
        // at X2500, again 1500 ms on. When no repeat is ever seen, only the 600000 ms (ten minute)
        // limit ends a hold. After that limit, activations start nothing until a deactivation
        // (A600200) or a pause of at least 1500 ms (601600 is 1560 after 600040).
        QTest::newRow("short tap") << "A0 D120" << "P R";
        QTest::newRow("repeats while held are one press") << "A0 A650 A690 A730 A770 D790" << "P - - - - R";
        QTest::newRow("release without a press is ignored") << "D0 A10 D20 D30" << "- P R -";
        QTest::newRow("lost release after repeats: silence ends the hold")
            << "A0 A650 A690 X1000 X2189 X2190 D2300" << "P - - - - R -";
        QTest::newRow("repeats seen once are expected later: a lost release before the first repeat")
            << "A0 A650 D700 A1000 X2499 X2500" << "P - R P - R";
        QTest::newRow("a desktop that never repeats keeps a long hold")
            << "A0 X1500 X300000 D300500" << "P - - R";
        QTest::newRow("a desktop that never repeats: a lost release ends after ten minutes")
            << "A0 X599999 X600000" << "P - R";
        QTest::newRow("a press after a silence that ended a hold starts anew") << "A0 A650 X2150 A2200 D2300" << "P - R P R";
        QTest::newRow("a key repeating forever is let go after ten minutes, and its repeats start nothing")
            << "A0 A650 A599990 X600000 A600030 A600070 D600100 D600150 A600200 D600300" << "P - - R - - - - P R";
        QTest::newRow("repeats after an ended hold are ignored until they pause")
            << "A0 A650 A599990 X600000 A600040 X601000 A601600 D601700" << "P - - R - - P R";
        QTest::newRow("session closed while held") << "A0 C100 D200 C300" << "P R - -";
    }
    void holdKeyReportsBecomeOnePressAndOneRelease()
    {
        QFETCH(QString, events);
        QFETCH(QString, changes);
        HoldKeyDebounce debounce;
        QStringList seen;
        // Each event is a letter followed by milliseconds: "A650" is Activated at 650.
        for (const QString& event : events.split(QLatin1Char(' '))) {
            const qint64 at = event.mid(1).toLongLong();
            HoldKeyDebounce::Change change = HoldKeyDebounce::Change::none;
            switch (event.at(0).toLatin1()) {
            case 'A': change = debounce.activated(at); break;
            case 'D': change = debounce.deactivated(at); break;
            case 'X': change = debounce.expire(at); break;
            case 'C': change = debounce.reset(); break;
            // A typo in the table fails the row instead of being read as no change.
            default: QFAIL("unknown event");
            }
            seen << (change == HoldKeyDebounce::Change::pressed    ? QStringLiteral("P")
                     : change == HoldKeyDebounce::Change::released ? QStringLiteral("R")
                                                                   : QStringLiteral("-"));
            // The timer is asked for exactly while something is held.
            QCOMPARE(debounce.nextCheckMs() >= 0, debounce.isHeld());
        }
        QCOMPARE(seen.join(QLatin1Char(' ')), changes);
    }

    // Press uses --no-repeat, so a held key runs press once; release uses --release. Cancel comes
    // from its own key.
    void swayBindingsPressReleaseAndCancel()
    {
        QCOMPARE(wlroots::swayBindings(QStringLiteral("Super+space"), QStringLiteral("Super+Escape")),
                 QStringList({QStringLiteral("bindsym --no-repeat Super+space exec wendra-cli ptt press"),
                              QStringLiteral("bindsym --release Super+space exec wendra-cli ptt release"),
                              QStringLiteral("bindsym --no-repeat Super+Escape exec wendra-cli ptt cancel")}));
    }

    // The readiness check on sway: the press binding (or a toggle) must be
    // there; a configuration with includes may hold it elsewhere.
    void swayBindingsAreLookedFor_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("ready");
        QTest::newRow("the onboarding's lines") << wlroots::swayBindings(QStringLiteral("F9"), QStringLiteral("F10")).join('\n') << true;
        QTest::newRow("full path, toggle") << "bindsym $mod+d exec /usr/bin/wendra-cli ptt toggle" << true;
        QTest::newRow("none") << "bindsym $mod+Return exec foot\nbar {\n}" << false;
        QTest::newRow("commented out") << "# bindsym F9 exec wendra-cli ptt press" << false;
        // An include may hold the binding in another file, so the config is counted as ready
        // rather than blocked.
        QTest::newRow("includes") << "include /etc/sway/config.d/*" << true;
    }
    void swayBindingsAreLookedFor()
    {
        QFETCH(QString, config);
        QFETCH(bool, ready);
        const QString problem = wlroots::swayBindingProblem(config);
        QCOMPARE(problem.isEmpty(), ready);
        // A config that is not ready must have a problem text that names the press command it
        // lacks.
        if (!ready)
            QVERIFY(problem.contains(QStringLiteral("wendra-cli ptt press")));
    }

    void missingProtocolsAreNamed()
    {
        QVERIFY(wlroots::missingProtocols(true, true).isEmpty());
        // With the first flag false, wlr-data-control is named. With both false, virtual-keyboard
        // is named as well.
        QVERIFY(wlroots::missingProtocols(false, true).contains(QStringLiteral("wlr-data-control")));
        const QString both = wlroots::missingProtocols(false, false);
        QVERIFY(both.contains(QStringLiteral("wlr-data-control")) && both.contains(QStringLiteral("virtual-keyboard")));
    }
};

QTEST_GUILESS_MAIN(TestWaylandRoutes)
#include "tst_WaylandRoutes.moc"
