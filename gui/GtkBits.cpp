/*
 * Reaches GTK and GDK functions by name through dlsym, so the file needs no GTK headers. Each
 * function checks its pointers and backs off when a symbol is missing. LockOn reads the keyboard's
 * lock states. ShowKeyText puts a box with a mnemonic label and accelerator-styled key text in
 * place of a menu item's child. PlaceTooltips hands a window's tooltip queries to a TipQuery.
 * KeepCloseRequests installs a GDK event handler for its lifetime. The handler notes a close
 * request that a grab or a disabled window would swallow, then passes every event on to GTK.
 */
#include "GtkBits.h"

#include <dlfcn.h>
#include <wx/menuitem.h>
#include <wx/window.h>

#include <string>

#include "Trace.h"

namespace gtkbits {

namespace {

// The GTK and GDK objects are handled as opaque pointers.
using Ptr = void*;

template <class F>
F Lookup(const char* name) {
    // RTLD_DEFAULT searches the process's global symbols. A name not found gives null, which every
    // caller tests.
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// GTK's mnemonics use '_' where the menu texts use '&'.
std::string ToMnemonic(std::string_view label) {
    // A literal '_' is doubled so GTK shows it instead of reading it as a mnemonic: "a_b" becomes
    // "a__b", and "&Open" becomes "_Open".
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
    // The Lock value indexes this array, so the entries must follow the order Caps, Num, Scroll.
    static const State states[] = {Lookup<State>("gdk_keymap_get_caps_lock_state"),
                                   Lookup<State>("gdk_keymap_get_num_lock_state"),
                                   Lookup<State>("gdk_keymap_get_scroll_lock_state")};
    const State state = states[static_cast<int>(lock)];
    // Any missing symbol, or no default display or keymap, reads as lock off.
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
    // All twelve functions must resolve before the item is touched. Otherwise the toolkit's own
    // label stays as it is.
    if (!binChild || !remove || !add || !boxNew || !packStart || !packEnd || !labelNew ||
        !mnemonicNew || !setMnemonic || !styleContext || !addClass || !showAll)
        return false;
    Ptr menuItem = item.GetMenuItem();
    if (!menuItem) return false;
    Ptr old = binChild(menuItem);
    if (!old) return false;
    // A GtkBin holds a single child, so the toolkit's label must come out before the box goes in.
    remove(menuItem, old);

    constexpr int kHorizontal = 0;  // GTK_ORIENTATION_HORIZONTAL
    Ptr box = boxNew(kHorizontal, 16);
    Ptr text = mnemonicNew(ToMnemonic(label).c_str());
    // Tying the mnemonic to the menu item makes the underlined letter activate the item.
    setMnemonic(text, menuItem);
    Ptr keys = labelNew(std::string(keyText).c_str());
    // Drawn like an accelerator of the theme.
    addClass(styleContext(keys), "accelerator");
    // The label sits at the left and the key text at the right, both without expand, fill or
    // padding. The 16 pixels of box spacing keep them apart.
    packStart(box, text, 0, 0, 0);
    packEnd(box, keys, 0, 0, 0);
    add(menuItem, box);
    // New widgets start hidden, so the box and both labels must be shown explicitly.
    showAll(box);
    return true;
}

namespace {

// GdkRectangle, and the head that every GdkEvent shares.
struct GdkRect {
    // Must keep GdkRectangle's layout of four ints, because GTK reads it through the pointer.
    int x, y, width, height;
};
struct GdkEventHead {
    int type;  // GdkEventType
    Ptr window;
};
constexpr int kGdkDelete = 0;  // GDK_DELETE

// Has the shape GTK's query-tooltip signal expects: widget, coordinates, keyboard mode, tooltip,
// user data, and a boolean result.
int OnQueryTooltip(Ptr, int x, int y, int keyboard, Ptr tooltip, Ptr data) {
    static const auto setText = Lookup<void (*)(Ptr, const char*)>("gtk_tooltip_set_text");
    static const auto setArea = Lookup<void (*)(Ptr, const GdkRect*)>("gtk_tooltip_set_tip_area");
    // The data is the TipQuery given to PlaceTooltips. It is connected without a destroy notify,
    // so the caller must keep it alive as long as the widget exists.
    const Tip tip = (*static_cast<TipQuery*>(data))(x, y, keyboard != 0);
    // Returning 0 shows no tooltip for this place.
    if (tip.text.empty()) return 0;
    setText(tooltip, tip.text.c_str());
    // With a tip area set, GTK keeps the tip while the pointer stays in the rectangle and asks
    // again once it leaves.
    const GdkRect area{tip.x, tip.y, tip.width, tip.height};
    setArea(tooltip, &area);
    return 1;  // answered: the default handler stays out
}

}  // namespace

bool PlaceTooltips(wxWindow& window, TipQuery* query) {
    using Callback = void (*)();
    static const auto connect =
        Lookup<unsigned long (*)(Ptr, const char*, Callback, Ptr, Ptr, int)>(
            "g_signal_connect_data");
    static const auto setText = Lookup<void (*)(Ptr, const char*)>("gtk_tooltip_set_text");
    static const auto setArea = Lookup<void (*)(Ptr, const GdkRect*)>("gtk_tooltip_set_tip_area");
    Ptr widget = window.GetHandle();
    // setText and setArea are checked here because OnQueryTooltip calls them without checking, so
    // the handler is connected only when they resolved.
    if (!connect || !setText || !setArea || !widget) return false;
    connect(widget, "query-tooltip", reinterpret_cast<Callback>(&OnQueryTooltip), query, nullptr,
            0);
    return true;
}

namespace {

using EventFunc = void (*)(Ptr event, Ptr data);
// State shared by all keepers: the nesting depth, the window the outermost one watches, and
// whether a close request was noted.
int s_nKeepers = 0;
wxWindow* s_pKeptWindow = nullptr;
bool s_bCloseKept = false;

EventFunc MainDoEvent() {
    static const auto fn = Lookup<EventFunc>("gtk_main_do_event");
    return fn;
}

void SetEventHandler(EventFunc fn) {
    static const auto set = Lookup<void (*)(EventFunc, Ptr, Ptr)>("gdk_event_handler_set");
    // gdk_event_handler_set replaces the handler for the whole process, which is why only the
    // outermost keeper calls it.
    if (set && fn) set(fn, nullptr, nullptr);
}

// Whether GTK or the toolkit would let a close request of the window go unheard: a modal
// window of the same group holds the grab, or the toolkit has disabled the window.
bool WouldBeLost(wxWindow& window) {
    static const auto getGroup = Lookup<Ptr (*)(Ptr)>("gtk_window_get_group");
    static const auto currentGrab = Lookup<Ptr (*)(Ptr)>("gtk_window_group_get_current_grab");
    static const auto toplevel = Lookup<Ptr (*)(Ptr)>("gtk_widget_get_toplevel");
    // A disabled window loses the request whatever the grab, so this test comes before the
    // lookups.
    if (!window.IsEnabled()) return true;
    if (!getGroup || !currentGrab || !toplevel) return false;
    Ptr grab = currentGrab(getGroup(window.GetHandle()));
    // The grab counts against the window only when it sits in another toplevel.
    return grab && toplevel(grab) != window.GetHandle();
}

void KeepingEventHandler(Ptr event, Ptr) {
    const auto* head = static_cast<const GdkEventHead*>(event);
    // Only a delete event for the kept window's own GDK window is noted, and only when it would be
    // lost.
    if (head->type == kGdkDelete && s_pKeptWindow && WouldBeLost(*s_pKeptWindow)) {
        static const auto gdkWindow = Lookup<Ptr (*)(Ptr)>("gtk_widget_get_window");
        if (gdkWindow && head->window == gdkWindow(s_pKeptWindow->GetHandle())) {
            s_bCloseKept = true;
            trace::Line("close-kept");
        }
    }
    // Every event, the noted one included, still reaches GTK. MainDoEvent is not null here because
    // the handler is installed only when it resolved.
    MainDoEvent()(event, nullptr);
}

}  // namespace

KeepCloseRequests::KeepCloseRequests(wxWindow* window) {
    if (!window || !MainDoEvent()) return;
    m_bCounted = true;
    // A nested keeper only raises the count. The outermost one sets the handler and starts with no
    // close noted.
    if (s_nKeepers++ > 0) return;
    m_bOutermost = true;
    s_pKeptWindow = window;
    s_bCloseKept = false;
    SetEventHandler(&KeepingEventHandler);
}

KeepCloseRequests::~KeepCloseRequests() {
    if (!m_bCounted) return;
    --s_nKeepers;
    if (!m_bOutermost) return;
    // GTK's default dispatcher is put back, not whatever handler was there before.
    SetEventHandler(MainDoEvent());  // GTK's own, as after any wxYield
    s_pKeptWindow = nullptr;
}

bool KeepCloseRequests::Kept() const {
    // Only the outermost keeper reports a noted request. Nested ones always answer false.
    return m_bOutermost && s_bCloseKept;
}

}  // namespace gtkbits
