// A host for tests: it records every drawn text with its position, keeps the client area as a
// picture of pixels, answers message boxes and dialogs as the test says, and can run further
// ticks of a view while a message box is open, the way a nested message loop does.
//
// Text model: every character paints a cell of kCellWidth x kCellHeight pixels white, with one
// black pixel in its middle for any character but a blank, and touches nothing else. So a
// shorter text drawn over a longer one leaves the longer one's tail visible, and a fill over a
// cell erases that character, as on the real client area.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Host.h"
#include "View.h"

namespace testsupport {

struct DrawnText {
    int x = 0, y = 0;
    std::string text;
};

struct MessageBoxCall {
    std::string text;
    std::string caption;          // the caption shown: the application's name when none was given
    bool defaultCaption = false;  // none was given
    unsigned type = 0;
    int answer = 0;
};

class RecordingHost : public fw::Host, private fw::DrawContext {
  public:
    static constexpr int kWidth = 500, kHeight = 120;
    static constexpr int kCellWidth = 7, kCellHeight = 17;
    // The colour of pixels nothing has painted yet (the window's background).
    static constexpr fw::Color kBackground = fw::Rgb(212, 208, 200);
    static constexpr fw::Color kGlyph = fw::Rgb(0, 0, 0);

    RecordingHost();

    // ---- fw::Host ----
    void SetTimer(fw::View& view, unsigned id, unsigned periodMs) override;
    void KillTimer(fw::View& view, unsigned id) override;
    fw::DrawContext& GetClientDC(fw::View& view) override;
    int MessageBox(std::string_view text, const char* caption, unsigned type) override;
    int RunDialog(fw::Dialog& dialog) override;
    void PrintView(fw::View& view, bool preview) override;

    // ---- Timers ----
    // The period of a running timer, or 0 when it is not running.
    unsigned TimerPeriod(unsigned id) const;

    // ---- Picture ----
    fw::Color Pixel(int x, int y) const;
    // Whether every pixel of r has colour c.
    bool AllPixels(const fw::Rect& r, fw::Color c) const;
    // The characters visible in the row of cells that starts at (x, y): read cell by cell until
    // a cell that is not a whole character cell drawn at exactly that place.
    std::string VisibleText(int x, int y) const;
    // Erases r to the background, as a repaint of an uncovered part does.
    void Erase(const fw::Rect& r);

    // ---- Records ----
    const std::vector<DrawnText>& Texts() const { return m_texts; }
    // The texts drawn at (x, y), oldest first.
    std::vector<std::string> TextsAt(int x, int y) const;
    const std::vector<MessageBoxCall>& Boxes() const { return m_boxes; }
    int Fills() const { return m_fills; }
    int Dialogs() const { return m_dialogs; }
    int Prints() const { return m_prints; }
    int Previews() const { return m_previews; }
    void ClearRecords();
    // Back to the state of a new host: records, picture, answers, timers and nested ticks.
    void Reset();

    // ---- Answers ----
    // Answers for the next message boxes, in order; IDOK once the queue is empty.
    void QueueAnswer(int answer) { m_answers.push_back(answer); }
    // Answer of every dialog run.
    void SetDialogAnswer(int answer) { m_dialogAnswer = answer; }
    // Runs every dialog instead, and answers with what it returns; the dialog answer when empty.
    std::function<int(fw::Dialog&)> onDialog;
    // While a message box is open, run `ticks` ticks (timer id) of view, as a nested message
    // loop keeps delivering timer messages. nullptr: none.
    void SetNestedTicks(fw::View* view, int ticks, unsigned id = 101);
    // Called for every message box before it is answered.
    std::function<void(const MessageBoxCall&)> onMessageBox;

  private:
    // ---- fw::DrawContext ----
    fw::Rect GetClientRect() const override { return {0, 0, kWidth, kHeight}; }
    void FillSolidRect(const fw::Rect& r, fw::Color c) override;
    void Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) override;
    void TextOut(int x, int y, std::string_view text) override;

    void Paint(int x, int y, fw::Color c, int cell);

    struct Cell {
        int x, y;
        char ch;
    };
    std::vector<fw::Color> m_pixels;
    std::vector<int> m_cellOf;  // per pixel: 1 + index into m_cells, 0 = no character
    std::vector<Cell> m_cells;
    std::vector<DrawnText> m_texts;
    std::vector<MessageBoxCall> m_boxes;
    std::deque<int> m_answers;
    std::map<unsigned, unsigned> m_timers;
    int m_fills = 0;
    int m_dialogs = 0;
    int m_dialogAnswer = fw::IDCANCEL;
    int m_prints = 0;
    int m_previews = 0;
    fw::View* m_nestedView = nullptr;
    int m_nestedTicks = 0;
    unsigned m_nestedId = 101;
    bool m_inNestedTicks = false;
};

}  // namespace testsupport
