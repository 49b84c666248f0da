// The view base: a window area owned by a host, with timers and a client-area drawing context.
#pragma once

#include "CmdTarget.h"
#include "Host.h"

namespace fw {

class Document;

class View : public CmdTarget {
  public:
    View(Document& doc, Host& host) : m_pDocument(&doc), m_pHost(&host) {}
    ~View() override = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Document* GetDocument() const { return m_pDocument; }
    Host& GetHost() const { return *m_pHost; }

    // Called by the host when the view becomes (activate true) or stops being the active view.
    virtual void OnActivateView(bool /*activate*/, View* /*activated*/, View* /*deactivated*/) {}
    // Called by the host for each timer message of this view.
    virtual void OnTimer(unsigned /*id*/) {}
    // Whether OnTimer(id) may run now without waiting for a device. A host that must not block
    // (a window) asks before each timer message and, while the answer is no, asks again soon
    // instead; the timer's cadence is kept as if the message had waited inside OnTimer.
    virtual bool TimerReady(unsigned /*id*/) { return true; }
    // What a timer message that is not ready waits for, so that the host need not ask again
    // before it can have changed: a descriptor that polls readable when it may have (-1: none),
    // and the milliseconds after which it is ready at the latest (-1: unknown). With neither
    // known the host asks again soon.
    struct TimerWait {
        int fd = -1;
        int dueInMs = -1;
    };
    virtual TimerWait TimerWaitFor(unsigned /*id*/) { return {}; }
    // Paint: called on a repaint with the client-area context.
    virtual void OnDraw(DrawContext& /*dc*/) {}

  protected:
    void SetTimer(unsigned id, unsigned periodMs) { m_pHost->SetTimer(*this, id, periodMs); }
    void KillTimer(unsigned id) { m_pHost->KillTimer(*this, id); }
    DrawContext& GetClientDC() { return m_pHost->GetClientDC(*this); }
    int MessageBox(std::string_view text, const char* caption = nullptr, unsigned type = MB_OK) {
        return m_pHost->MessageBox(text, caption, type);
    }

  private:
    Document* m_pDocument;
    Host* m_pHost;
};

}  // namespace fw
