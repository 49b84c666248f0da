// The program's document and view without a window, for benchmarks that drive the control tick
// themselves, on a host that draws nowhere and answers every box with OK.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Host.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "harness.h"

namespace bench {

class NullHost : public fw::Host, private fw::DrawContext {
  public:
    void SetTimer(fw::View&, unsigned, unsigned) override {}
    void KillTimer(fw::View&, unsigned) override {}
    fw::DrawContext& GetClientDC(fw::View&) override { return *this; }
    int MessageBox(std::string_view, const char*, unsigned) override;
    int RunDialog(fw::Dialog&) override;

  private:
    fw::Rect GetClientRect() const override { return {0, 0, 500, 200}; }
    void FillSolidRect(const fw::Rect&, fw::Color) override {}
    void Draw3dRect(const fw::Rect&, fw::Color, fw::Color) override {}
    void TextOut(int, int, std::string_view) override {}
};

struct Program {
    NullHost host;
    std::unique_ptr<CNOVIKDoc> doc = std::make_unique<CNOVIKDoc>();
    std::unique_ptr<CNOVIKView> view;
    Program();
    void Tick();
    // Ticks until the device is identified and the program idle; false when no ZUN-48 was found.
    bool Identify();
};

}  // namespace bench
