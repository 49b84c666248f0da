// Command routing: a command from a menu, the toolbar or a key goes to the view, then the
// document, then the frame, then the application; the first target that names it handles it.
#pragma once

#include <initializer_list>
#include <vector>

namespace fw {

// What an update handler says about a command's user-interface element.
class CmdUI {
  public:
    explicit CmdUI(unsigned id) : m_nID(id) {}
    void Enable(bool on = true) { m_bEnabled = on; }
    bool IsEnabled() const { return m_bEnabled; }
    unsigned GetId() const { return m_nID; }

  private:
    unsigned m_nID;
    bool m_bEnabled = true;
};

class CmdTarget {
  public:
    virtual ~CmdTarget() = default;
    // Runs the handler of `id`; false when this target has none.
    virtual bool OnCommand(unsigned /*id*/) { return false; }
    // Runs the update handler of `id` into ui; false when this target has none.
    virtual bool OnUpdateCommand(unsigned /*id*/, CmdUI& /*ui*/) { return false; }
    // Whether this target handles `id` at all (a handler without an update handler counts).
    virtual bool HandlesCommand(unsigned /*id*/) const { return false; }
};

// A table of handlers for one class: one row a command, with its handler and update handler
// (either may be null). Classes keep one static table and forward the three calls to it.
template <class T>
struct CommandEntry {
    unsigned id;
    void (T::*handler)();
    void (T::*update)(CmdUI&);
};

template <class T>
class CommandMap {
  public:
    CommandMap(std::initializer_list<CommandEntry<T>> rows) : m_rows(rows) {}
    bool Run(T& target, unsigned id) const {
        for (const auto& r : m_rows)
            if (r.id == id && r.handler) {
                (target.*r.handler)();
                return true;
            }
        return false;
    }
    bool Update(T& target, unsigned id, CmdUI& ui) const {
        for (const auto& r : m_rows)
            if (r.id == id && r.update) {
                (target.*r.update)(ui);
                return true;
            }
        return false;
    }
    bool Names(unsigned id) const {
        for (const auto& r : m_rows)
            if (r.id == id) return true;
        return false;
    }

  private:
    std::vector<CommandEntry<T>> m_rows;
};

// The routing chain view -> document -> frame -> application. Null links are skipped.
class CommandRouter {
  public:
    void SetChain(std::initializer_list<CmdTarget*> chain) { m_chain.assign(chain); }
    // Runs the command at the first target that handles it; false when none does.
    bool Execute(unsigned id) {
        for (CmdTarget* t : m_chain)
            if (t && t->OnCommand(id)) return true;
        return false;
    }
    // Enabled state: the first target with an update handler decides; a command that some
    // target handles without an update handler is enabled; a command nobody handles is not.
    bool IsEnabled(unsigned id) {
        for (CmdTarget* t : m_chain) {
            if (!t) continue;
            CmdUI ui(id);
            if (t->OnUpdateCommand(id, ui)) return ui.IsEnabled();
            if (t->HandlesCommand(id)) return true;
        }
        return false;
    }

  private:
    std::vector<CmdTarget*> m_chain;
};

}  // namespace fw
