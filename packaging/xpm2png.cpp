// xpm2png XPM-FILE NAME OUTDIR: writes every image of an XPM source file (one or more C arrays)
// as OUTDIR/hicolor/<w>x<h>/apps/NAME.png, for installation into the icon theme. Needs nothing but
// the standard library: the PNG is written with uncompressed deflate blocks.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The quoted strings of each array in the source, array by array.
std::vector<std::vector<std::string>> ReadArrays(const std::string& text) {
    std::vector<std::vector<std::string>> arrays;
    std::vector<std::string> current;
    bool inArray = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (c == '{') {
            inArray = true;
            current.clear();
        } else if (c == '}' && inArray) {
            inArray = false;
            if (!current.empty()) arrays.push_back(current);
        } else if (c == '"' && inArray) {
            const std::size_t end = text.find('"', i + 1);
            if (end == std::string::npos) throw std::runtime_error("unterminated string");
            current.push_back(text.substr(i + 1, end - i - 1));
            i = end;
        }
    }
    return arrays;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error(std::string("bad hex digit ") + c);
}

// RGBA of an XPM colour: None, #RGB, #RRGGBB, #RRRRGGGGBBBB, or a few names.
std::array<std::uint8_t, 4> Colour(const std::string& text) {
    static const std::map<std::string, std::array<std::uint8_t, 4>> names = {
        {"none", {0, 0, 0, 0}},          {"black", {0, 0, 0, 255}},
        {"white", {255, 255, 255, 255}}, {"red", {255, 0, 0, 255}},
        {"green", {0, 255, 0, 255}},     {"blue", {0, 0, 255, 255}},
        {"gray", {190, 190, 190, 255}},  {"grey", {190, 190, 190, 255}},
    };
    if (text.empty()) throw std::runtime_error("empty colour");
    if (text[0] == '#') {
        const std::size_t digits = (text.size() - 1) / 3;
        if (digits == 0 || (text.size() - 1) % 3 != 0) throw std::runtime_error("bad " + text);
        std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = 1 + k * digits;
            int v = Hex(text[at]) * 16 + (digits > 1 ? Hex(text[at + 1]) : Hex(text[at]));
            rgba[k] = static_cast<std::uint8_t>(v);
        }
        return rgba;
    }
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto it = names.find(lower);
    if (it == names.end()) throw std::runtime_error("unknown colour " + text);
    return it->second;
}

std::uint32_t Crc(const Bytes& data, std::size_t from) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < data.size(); ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void Put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
    Put32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32(png, Crc(png, from));
}

Bytes Png(int w, int h, const Bytes& rgba) {
    Bytes raw;  // each row: filter type 0, then the pixels
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(y) * w * 4;
        raw.insert(raw.end(), row, row + w * 4);
    }
    Bytes z = {0x78, 0x01};  // zlib header; stored (uncompressed) deflate blocks follow
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (last) break;
    }
    std::uint32_t a = 1, b = 0;  // Adler-32 of the raw data
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, static_cast<std::uint32_t>(w));
    Put32(ihdr, static_cast<std::uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: xpm2png XPM-FILE NAME OUTDIR\n";
        return 1;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (const auto& lines : ReadArrays(text)) {
            std::istringstream head(lines.at(0));
            int w = 0, h = 0, ncolours = 0, cpp = 0;
            head >> w >> h >> ncolours >> cpp;
            if (w <= 0 || h <= 0 || ncolours <= 0 || cpp <= 0 ||
                lines.size() < static_cast<std::size_t>(1 + ncolours + h))
                throw std::runtime_error("bad XPM header: " + lines[0]);
            std::map<std::string, std::array<std::uint8_t, 4>> colours;
            for (int i = 1; i <= ncolours; ++i) {
                const std::string& l = lines[static_cast<std::size_t>(i)];
                const std::string key = l.substr(0, static_cast<std::size_t>(cpp));
                std::istringstream rest(l.substr(static_cast<std::size_t>(cpp)));
                std::string kind, value;
                while (rest >> kind >> value)
                    if (kind == "c") colours[key] = Colour(value);
            }
            Bytes rgba;
            for (int y = 0; y < h; ++y) {
                const std::string& row = lines[static_cast<std::size_t>(1 + ncolours + y)];
                for (int x = 0; x < w; ++x) {
                    const auto c = colours.at(row.substr(static_cast<std::size_t>(x * cpp),
                                                         static_cast<std::size_t>(cpp)));
                    rgba.insert(rgba.end(), c.begin(), c.end());
                }
            }
            const std::filesystem::path dir = std::filesystem::path(argv[3]) / "hicolor" /
                                              (std::to_string(w) + "x" + std::to_string(h)) /
                                              "apps";
            std::filesystem::create_directories(dir);
            const Bytes png = Png(w, h, rgba);
            std::ofstream out(dir / (std::string(argv[2]) + ".png"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(png.data()),
                      static_cast<std::streamsize>(png.size()));
            if (!out) throw std::runtime_error("cannot write " + dir.string());
        }
    } catch (const std::exception& e) {
        std::cerr << "xpm2png: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
