#include "GtkBits.h"

#include <dlfcn.h>
#include <wx/menuitem.h>

#include <string>

namespace gtkbits {

namespace {

// The GTK and GDK objects are handled as opaque pointers.
using Ptr = void*;

template <class F>
F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// GTK's mnemonics use '_' where the menu texts use '&'.
std::string ToMnemonic(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (c == '_')
            out += "__";
        else if (c == '&')
            out += '_';
        else
            out += c;
    }
    return out;
}

}  // namespace

bool LockOn(Lock lock) {
    static const auto display = Lookup<Ptr (*)()>("gdk_display_get_default");
    static const auto keymap = Lookup<Ptr (*)(Ptr)>("gdk_keymap_get_for_display");
    using State = int (*)(Ptr);
    static const State states[] = {Lookup<State>("gdk_keymap_get_caps_lock_state"),
                                   Lookup<State>("gdk_keymap_get_num_lock_state"),
                                   Lookup<State>("gdk_keymap_get_scroll_lock_state")};
    const State state = states[static_cast<int>(lock)];
    if (!display || !keymap || !state) return false;
    Ptr d = display();
    Ptr k = d ? keymap(d) : nullptr;
    return k && state(k) != 0;
}

bool ShowKeyText(wxMenuItem& item, std::string_view label, std::string_view keyText) {
    static const auto binChild = Lookup<Ptr (*)(Ptr)>("gtk_bin_get_child");
    static const auto remove = Lookup<void (*)(Ptr, Ptr)>("gtk_container_remove");
    static const auto add = Lookup<void (*)(Ptr, Ptr)>("gtk_container_add");
    static const auto boxNew = Lookup<Ptr (*)(int, int)>("gtk_box_new");
    static const auto packStart =
        Lookup<void (*)(Ptr, Ptr, int, int, unsigned)>("gtk_box_pack_start");
    static const auto packEnd = Lookup<void (*)(Ptr, Ptr, int, int, unsigned)>("gtk_box_pack_end");
    static const auto labelNew = Lookup<Ptr (*)(const char*)>("gtk_label_new");
    static const auto mnemonicNew = Lookup<Ptr (*)(const char*)>("gtk_label_new_with_mnemonic");
    static const auto setMnemonic = Lookup<void (*)(Ptr, Ptr)>("gtk_label_set_mnemonic_widget");
    static const auto styleContext = Lookup<Ptr (*)(Ptr)>("gtk_widget_get_style_context");
    static const auto addClass = Lookup<void (*)(Ptr, const char*)>("gtk_style_context_add_class");
    static const auto showAll = Lookup<void (*)(Ptr)>("gtk_widget_show_all");
    if (!binChild || !remove || !add || !boxNew || !packStart || !packEnd || !labelNew ||
        !mnemonicNew || !setMnemonic || !styleContext || !addClass || !showAll)
        return false;
    Ptr menuItem = item.GetMenuItem();
    if (!menuItem) return false;
    Ptr old = binChild(menuItem);
    if (!old) return false;
    remove(menuItem, old);

    constexpr int kHorizontal = 0;  // GTK_ORIENTATION_HORIZONTAL
    Ptr box = boxNew(kHorizontal, 16);
    Ptr text = mnemonicNew(ToMnemonic(label).c_str());
    setMnemonic(text, menuItem);
    Ptr keys = labelNew(std::string(keyText).c_str());
    // Drawn like an accelerator of the theme.
    addClass(styleContext(keys), "accelerator");
    packStart(box, text, 0, 0, 0);
    packEnd(box, keys, 0, 0, 0);
    add(menuItem, box);
    showAll(box);
    return true;
}

}  // namespace gtkbits
