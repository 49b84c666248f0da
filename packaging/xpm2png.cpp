// xpm2png NAME OUTDIR: writes every image of the program's icon (res/novik_icon.xpm, compiled in)
// as OUTDIR/hicolor/<w>x<h>/apps/NAME.png, for installation into the icon theme. wxImage reads
// the XPM and writes the PNG; no display is needed.
#include <wx/image.h>
#include <wx/init.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "novik_icon.xpm"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: xpm2png NAME OUTDIR\n";
        return 1;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::cerr << "xpm2png: wxWidgets did not start\n";
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);
    for (const char* const* xpm : {novik_icon_xpm, novik_icon16_xpm}) {
        const wxImage image(xpm);
        if (!image.IsOk()) {
            std::cerr << "xpm2png: an image of the icon cannot be read\n";
            return 1;
        }
        const std::filesystem::path dir =
            std::filesystem::path(argv[2]) / "hicolor" /
            (std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight())) / "apps";
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        const std::string file = (dir / (std::string(argv[1]) + ".png")).string();
        if (error || !image.SaveFile(file, wxBITMAP_TYPE_PNG)) {
            std::cerr << "xpm2png: cannot write " << file << "\n";
            return 1;
        }
    }
    return 0;
}
