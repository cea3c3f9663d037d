// The virtual-key table shared by the back ends.
#include "platform/linux/backend.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace user32 {

// Translates keysyms into Win32 virtual-key codes and tells which of them count as extended or as
// ALT. The translation first tries the contiguous ranges, where the distance from the first keysym
// is added to the first code, then searches a table, and gives 0 when neither matches. The
// functions keep no state and can be called in any order.
WPARAM virtualKeyOfKeysym(uint32_t keysym) {
    // A virtual key names the key, not the character, so both cases of a letter give the capital's
    // code: XKB_KEY_c and XKB_KEY_C both become 'C'.
    if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z)
        return 'A' + (keysym - XKB_KEY_a);
    if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z)
        return 'A' + (keysym - XKB_KEY_A);
    if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9)
        return '0' + (keysym - XKB_KEY_0);
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F12)
        return VK_F1 + (keysym - XKB_KEY_F1);
    if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9)
        return 0x60 + (keysym - XKB_KEY_KP_0); // VK_NUMPAD0..9
    // Several keysyms may share a code, as both Shift keys do; which of them was pressed is lost
    // here.
    static const struct {
        uint32_t keysym;
        WPARAM vk;
    } keys[] = {
        {XKB_KEY_Return, VK_RETURN},
        {XKB_KEY_KP_Enter, VK_RETURN},
        {XKB_KEY_Escape, VK_ESCAPE},
        {XKB_KEY_space, VK_SPACE},
        {XKB_KEY_Tab, VK_TAB},
        {XKB_KEY_ISO_Left_Tab, VK_TAB},
        {XKB_KEY_BackSpace, VK_BACK},
        {XKB_KEY_Left, VK_LEFT},
        {XKB_KEY_Right, VK_RIGHT},
        {XKB_KEY_Up, VK_UP},
        {XKB_KEY_Down, VK_DOWN},
        {XKB_KEY_Prior, VK_PRIOR},
        {XKB_KEY_Next, VK_NEXT},
        {XKB_KEY_Home, VK_HOME},
        {XKB_KEY_End, VK_END},
        {XKB_KEY_Insert, VK_INSERT},
        {XKB_KEY_Delete, VK_DELETE},
        {XKB_KEY_Pause, VK_PAUSE},
        {XKB_KEY_Caps_Lock, VK_CAPITAL},
        {XKB_KEY_Shift_L, VK_SHIFT},
        {XKB_KEY_Shift_R, VK_SHIFT},
        {XKB_KEY_Control_L, VK_CONTROL},
        {XKB_KEY_Control_R, VK_CONTROL},
        {XKB_KEY_Alt_L, VK_MENU},
        {XKB_KEY_Alt_R, VK_MENU},
        {XKB_KEY_Meta_L, VK_MENU},
        {XKB_KEY_Meta_R, VK_MENU},
        // The US layout's punctuation keys (VK_OEM_1 ... VK_OEM_7).
        {XKB_KEY_semicolon, 0xBA},
        {XKB_KEY_equal, 0xBB},
        {XKB_KEY_comma, 0xBC},
        {XKB_KEY_minus, 0xBD},
        {XKB_KEY_period, 0xBE},
        {XKB_KEY_slash, 0xBF},
        {XKB_KEY_grave, 0xC0},
        {XKB_KEY_bracketleft, 0xDB},
        {XKB_KEY_backslash, 0xDC},
        {XKB_KEY_bracketright, 0xDD},
        {XKB_KEY_apostrophe, 0xDE},
    };
    for (const auto& key : keys)
        if (key.keysym == keysym)
            return key.vk;
    return 0;
}

bool isExtendedKeysym(uint32_t keysym) {
    // Needs the keysym, not the translated code: Return and the keypad's Enter both become
    // VK_RETURN, and only the second is extended.
    switch (keysym) {
    case XKB_KEY_KP_Enter:
    case XKB_KEY_KP_Divide:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Control_R:
    case XKB_KEY_Left:
    case XKB_KEY_Right:
    case XKB_KEY_Up:
    case XKB_KEY_Down:
    case XKB_KEY_Prior:
    case XKB_KEY_Next:
    case XKB_KEY_Home:
    case XKB_KEY_End:
    case XKB_KEY_Insert:
    case XKB_KEY_Delete:
    case XKB_KEY_Num_Lock:
    case XKB_KEY_Print:
        return true;
    default:
        return false;
    }
}

bool isAltKeysym(uint32_t keysym) {
    // The same four keysyms that the table above turns into VK_MENU; the two lists have to stay in
    // step.
    return keysym == XKB_KEY_Alt_L || keysym == XKB_KEY_Alt_R || keysym == XKB_KEY_Meta_L ||
           keysym == XKB_KEY_Meta_R;
}

} // namespace user32
