// The platform side of the framework: what a window toolkit (gui/), a terminal (cli/) or a test
// (tests/support/) provides to the program's classes. Nothing here includes a toolkit header.
#pragma once

#include <cstdint>
#include <string_view>

namespace fw {

class View;
class Dialog;

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Color, Color) = default;
};
constexpr Color Rgb(int r, int g, int b) {
    return Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(b)};
}

// A rectangle in client-area pixels. The right column and the bottom row are not part of it:
// {110, 65, 450, 75} covers x 110..449 and y 65..74.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Drawing on a view's client area with the context's defaults: the system's default font, black
// text on an opaque white background. Nothing drawn is remembered; a repaint erases it.
class DrawContext {
  public:
    virtual ~DrawContext() = default;
    virtual Rect GetClientRect() const = 0;
    // Fills the rectangle (right column and bottom row excluded) with one colour.
    virtual void FillSolidRect(const Rect& r, Color c) = 0;
    // One-pixel outline of r: the top row and left column in topLeft, the right column
    // (x = right - 1) and the bottom row (y = bottom - 1) in bottomRight.
    virtual void Draw3dRect(const Rect& r, Color topLeft, Color bottomRight) = 0;
    // Draws text with its first character cell's top-left corner at (x, y), black on opaque
    // white; it paints the full cells of its own characters and nothing else.
    virtual void TextOut(int x, int y, std::string_view text) = 0;
};

// Message box types and results.
enum : unsigned {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2 };

// The application's name: the caption of every message box that names none of its own.
inline constexpr std::string_view kAppName = "NOVIK";

class Host {
  public:
    virtual ~Host() = default;

    // Starts (or restarts) timer `id` of `view`: the host calls view.OnTimer(id) on the user
    // interface thread every periodMs on a steady cadence, dropping ticks it could not deliver
    // in time rather than making them up in a burst.
    virtual void SetTimer(View& view, unsigned id, unsigned periodMs) = 0;
    virtual void KillTimer(View& view, unsigned id) = 0;

    // The drawing context of the view's client area, valid until the caller returns to the host.
    virtual DrawContext& GetClientDC(View& view) = 0;

    // A modal message box. caption == nullptr means the application's name; an empty caption
    // stays empty. Returns IDOK or IDCANCEL. A host may run further timer ticks while the box
    // is open, as a nested message loop does.
    virtual int MessageBox(std::string_view text, const char* caption, unsigned type) = 0;

    // Runs a dialog modally (data exchange included); returns IDOK or IDCANCEL.
    virtual int RunDialog(Dialog& dialog) = 0;

    // Prints (or previews) the view. Hosts without printing ignore it.
    virtual void PrintView(View& /*view*/, bool /*preview*/) {}
};

}  // namespace fw
