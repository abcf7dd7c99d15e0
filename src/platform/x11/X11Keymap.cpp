// The X11 worker's view of the keyboard map: the codes of the keys it
// names, each code's text, which codes are modifiers and which modifier is
// Num Lock; looked up again (grabs moved along) when the map changes.
#include "platform/x11/X11InputWorker.h"

#include <X11/keysym.h>

#include <cstdlib>

using x11input::characterOf;

QString x11input::characterOf(xcb_keysym_t sym)
{
    // Printable ASCII and Latin-1 keysyms equal their code point, so 0x41 gives "A"; 0x7f to 0x9f
    // fall through.
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff))
        return QString(QChar(char16_t(sym)));
    if ((sym & 0xff000000) == 0x01000000)
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(&sym), 1);
    // Other keysyms, such as function keys, modifiers and NoSymbol (0), give empty text.
    return {};
}

void X11InputWorker::loadKeyboardMapping()
{
    // Freed and allocated again on each call, so a reload after a remap reads the server's new
    // map.
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    m_symbols = xcb_key_symbols_alloc(m_ctrl);
    // Reset before the lookups, so a key moved to another code leaves no stale name or modifier
    // flag at its old code.
    m_keyName.fill(InputKey::other);
    m_isModifier.fill(false);
    // Marks every code bound to sym with name and returns the first code listed, or 0 when no key
    // has the keysym; InputKey::other only looks the code up.
    auto codeOf = [this](xcb_keysym_t sym, InputKey name) -> quint8 {
        quint8 first = 0;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym)) {
            // The list ends with XCB_NO_SYMBOL (0) and is malloc'd, hence the free below.
            for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) {
                if (!first)
                    first = *c;
                if (name != InputKey::other)
                    m_keyName[*c] = name;
            }
            free(codes);
        }
        return first;
    };
    m_spaceCode = codeOf(XK_space, InputKey::space);
    m_escapeCode = codeOf(XK_Escape, InputKey::escape);
    m_cCode = codeOf(XK_c, InputKey::c);
    codeOf(XK_t, InputKey::t);
    codeOf(XK_r, InputKey::r);
    codeOf(XK_d, InputKey::d);
    codeOf(XK_s, InputKey::s);
    m_vCode = codeOf(XK_v, InputKey::v);
    // Codes below 8 are not valid X key codes. Column 0 is the unshifted keysym of the first
    // group, so the c key gives "c", not "C".
    for (int code = 8; code < 256; ++code)
        m_keyText[code] = characterOf(xcb_key_symbols_get_keysym(m_symbols, xcb_keycode_t(code), 0));
    m_controlCode = codeOf(XK_Control_L, InputKey::other);
    const quint8 numLock = codeOf(XK_Num_Lock, InputKey::other);

    // Mod2 stays the mask when the modifier map cannot be read or Num Lock is on no modifier.
    m_numLockMask = XCB_MOD_MASK_2;
    if (auto* map = xcb_get_modifier_mapping_reply(m_ctrl, xcb_get_modifier_mapping(m_ctrl), nullptr)) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
        // The reply has eight rows (Shift, Lock, Control, Mod1 to Mod5), each
        // keycodes_per_modifier codes long, with 0 in unused slots.
        const int perModifier = map->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = codes[mod * perModifier + k];
                if (!code)
                    continue;
                m_isModifier[code] = true;
                // Example: Num Lock found in row 4 (Mod2) gives 1 << 4 = 0x10. The numLock test
                // keeps a Num Lock on no key (0) from matching.
                if (numLock && code == numLock)
                    m_numLockMask = quint16(1u << mod);
            }
        }
        free(map);
    }
}

void X11InputWorker::refreshMapping()
{
    // The old codes are kept because loadKeyboardMapping overwrites them, and the grabs must come
    // off the codes they were made on.
    const quint8 oldSpace = m_spaceCode, oldEscape = m_escapeCode;
    // Every grab is removed before the reload and redone on the new codes after it. The space grab
    // is always redone, the others only when they were on.
    const bool chords = m_chordGrabbed, escape = m_escapeGrabbed, popup = m_popupGrabbed;
    if (chords)
        setChordKeysGrabbed(false);
    if (popup)
        setPopupKeysGrabbed(false);
    if (escape)
        ungrabLocks(oldEscape);
    ungrabLocks(oldSpace);
    loadKeyboardMapping();
    grabLocks(m_spaceCode, false);
    if (escape)
        grabLocks(m_escapeCode, false);
    if (chords)
        setChordKeysGrabbed(true);
    if (popup)
        setPopupKeysGrabbed(true);
}
