// content.cpp: the device's answers and dumps. Everything here is a pure function of the
// configuration, so a test can compute exactly what the device sends.
#include "content.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace zunsim {

namespace {

constexpr char kEot = 0x04;
constexpr const char* kMarker = "END________";
constexpr std::size_t kMarkerLength = 11;
constexpr std::size_t kMinLine = 10;
constexpr std::size_t kMaxLine = 80;
constexpr std::size_t kLongLine = 600;

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
struct Rng {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
};

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, n < 0 ? 0 : static_cast<std::size_t>(n));
}

const char* modelName(Model model) {
    return model == Model::Zun48 ? "ZUN-48" : "ZUN-9";
}
const char* firmwareVersion(Model model) {
    return model == Model::Zun48 ? "3.02" : "1.07";
}

std::uint64_t dumpSeed(const Config& config, Dump kind) {
    return config.seed * 0x2545F4914F6CDD1DULL + (static_cast<std::uint64_t>(kind) + 1) * 1000 +
           (config.model == Model::Zun48 ? 48 : 9);
}

// Cents in tenths, written as "+012.5".
std::string cents(int tenths) {
    const int a = tenths < 0 ? -tenths : tenths;
    return format("%c%03d.%d", tenths < 0 ? '-' : '+', a / 10, a % 10);
}

// One key of an instrument: number, name, nominal frequency, measured deviation, stretch and
// inharmonicity, plus a few optional partial readings so the line lengths vary.
std::string noteLine(Rng& rng, int index) {
    const int key = index % 88;  // 0 is A0
    const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const double hz = 27.5 * std::pow(2.0, key / 12.0);
    std::string line = format("N%02d %-2s%d %9.3f %s %s I%04d", key + 1, names[(key + 9) % 12],
                              (key + 9) / 12, hz, cents(rng.range(-300, 300)).c_str(),
                              cents(rng.range(-50, 250)).c_str(), rng.range(0, 9999));
    for (int partials = rng.range(0, 3); partials > 0; --partials) {
        line += " P" + cents(rng.range(-999, 999));
    }
    return line;
}

// Twelve deviations of a temperament from equal temperament.
std::string temperamentLine(Rng& rng, int number) {
    std::string line = format("T%02d", number % 100);
    for (int i = 0; i < 12; ++i) line += format(" %+05.1f", rng.range(-250, 250) / 10.0);
    return line;
}

std::string temperamentNameLine(Rng& rng, int number) {
    return format("TN%02d TEMPERAMENT-%02d A=%d.%d", number % 100, number % 100,
                  rng.range(392, 466), rng.range(0, 9));
}

std::string adjustmentLine(Rng& rng, int index) {
    return format("ADJ%03d %5d %5d %5d %5d", index % 1000, rng.range(0, 32767), rng.range(0, 32767),
                  rng.range(-999, 999), rng.range(0, 255));
}

std::string parameterLine(Rng& rng, int index) {
    return format("P%04d=%04d", index % 10000, rng.range(0, 9999));
}

std::string setHeaderLine(Rng& rng, int index) {
    return format("[SET %03d INSTR %02d]", index % 1000, rng.range(1, 48));
}

std::string bodyLine(Rng& rng, Dump kind, int index) {
    switch (kind) {
        case Dump::Temperaments:
            return index % 8 == 0 ? temperamentNameLine(rng, index / 8)
                                  : temperamentLine(rng, index / 8);
        case Dump::Adjustment:
            return adjustmentLine(rng, index);
        case Dump::Instrument:
            return noteLine(rng, index);
        case Dump::All:
            break;
    }
    const int pick = rng.range(0, 99);
    if (pick < 50) return noteLine(rng, index);
    if (pick < 70) return temperamentLine(rng, index);
    if (pick < 85) return adjustmentLine(rng, index);
    if (pick < 95) return parameterLine(rng, index);
    return setHeaderLine(rng, index);
}

const char* dumpTitle(Dump kind) {
    switch (kind) {
        case Dump::All:
            return "ALL DATA";
        case Dump::Temperaments:
            return "TEMPERAMENTS";
        case Dump::Adjustment:
            return "ADJUSTMENT";
        case Dump::Instrument:
            return "INSTRUMENT";
    }
    return "";
}

std::string firstLine(const Config& config, Dump kind) {
    return format("=%s %s SET %03d V%s", modelName(config.model), dumpTitle(kind),
                  static_cast<int>(config.seed % 1000), firmwareVersion(config.model));
}

std::string markerLine(Dump kind) {
    return std::string(dumpTitle(kind)) + " " + kMarker;
}

// A marker line of exactly `length` characters: filler text in front of the marker.
std::string markerLineOfLength(std::size_t length, bool first) {
    std::string prefix = first ? "=" : "";
    while (prefix.size() + kMarkerLength < length) prefix += 'X';
    return prefix + kMarker;
}

std::string fillerLine(Rng& rng, std::size_t length) {
    std::string line;
    while (line.size() < length) line += static_cast<char>('0' + rng.range(0, 9));
    line[0] = 'F';
    return line;
}

std::vector<std::string> generatedLines(const Config& config, Dump kind) {
    Rng rng{dumpSeed(config, kind)};
    const int count = dumpLineCount(config.model, kind);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    lines.push_back(firstLine(config, kind));
    for (int i = 1; i + 1 < count; ++i) lines.push_back(bodyLine(rng, kind, i - 1));
    lines.push_back(markerLine(kind));
    return lines;
}

// Lines whose bytes, each with its line end, add up to exactly `size`.
std::vector<std::string> linesOfSize(const Config& config, Dump kind, std::size_t size) {
    const std::size_t end = detail::lineEndBytes(config.faults.lineEnd).size();
    const std::size_t minMarker = kMarkerLength + 1;  // "=" in front when it is the first line
    if (size < minMarker + end) {
        throw std::invalid_argument("dump size too small for an end-marker line");
    }
    Rng rng{dumpSeed(config, kind)};
    std::vector<std::string> lines;
    std::size_t left = size;
    // Ordinary lines while at least two full-length lines still fit behind them.
    while (left > 2 * (kMaxLine + end) + kMaxLine + end) {
        std::string line = lines.empty() ? firstLine(config, kind)
                                         : bodyLine(rng, kind, static_cast<int>(lines.size()) - 1);
        left -= line.size() + end;
        lines.push_back(std::move(line));
    }
    // Up to two filler lines of 10 to 80 characters, then the marker line takes the rest.
    while (left > kMaxLine + end) {
        const std::size_t room = left - end - end - kMarkerLength;  // what filler + marker share
        std::size_t length = room > kMaxLine ? kMaxLine : room;
        if (length < kMinLine) length = kMinLine;
        if (left - (length + end) < kMarkerLength + end) length = left - end - kMarkerLength - end;
        std::string line = fillerLine(rng, length);
        if (lines.empty()) line[0] = '=';
        left -= line.size() + end;
        lines.push_back(std::move(line));
    }
    lines.push_back(markerLineOfLength(left - end, lines.empty()));
    return lines;
}

// Random bytes of the whole range, and always the line ends and EOT with bit 7 set: on the line
// they are data like any other, but once bit 7 is cleared they read as LF, CR and EOT.
std::string garbageLine(Rng& rng) {
    std::string line;
    const int length = rng.range(static_cast<int>(kMinLine), static_cast<int>(kMaxLine));
    while (static_cast<int>(line.size()) < length) {
        const char c = static_cast<char>(rng.range(1, 255));
        // Line ends, EOT and the flow-control bytes would change the transfer, not garble it.
        if (c == '\r' || c == '\n' || c == kEot || c == 0x11 || c == 0x13) continue;
        line += c;
    }
    for (const char c : {'\x8A', '\x8D', '\x84'}) {
        line.insert(static_cast<std::size_t>(rng.range(0, static_cast<int>(line.size()))), 1, c);
    }
    return line;
}

// 1 to 4 bytes of line noise. None reads, with bit 7 cleared as the program's receiver does, as
// NUL, a line end, EOT or flow control: noise garbles a line, it does not end or cut it.
std::string noise(Rng& rng) {
    std::string bytes;
    const int count = rng.range(1, 4);
    while (static_cast<int>(bytes.size()) < count) {
        const int c = rng.range(1, 255);
        const int low = c & 0x7F;
        if (low == 0 || low == '\r' || low == '\n' || low == kEot || low == 0x11 || low == 0x13) {
            continue;
        }
        bytes += static_cast<char>(c);
    }
    return bytes;
}

// The pieces of a transfer (each a line with its line end) with noise between every n-th and
// the next.
std::string withNoise(const std::vector<std::string>& pieces, int every, Rng& rng) {
    std::size_t size = 0;
    for (const std::string& piece : pieces) size += piece.size();
    std::string bytes;
    bytes.reserve(size + (every > 0 ? 4 * (pieces.size() / static_cast<std::size_t>(every)) : 0));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        bytes += pieces[i];
        if (i + 1 < pieces.size() && every > 0 && (i + 1) % static_cast<std::size_t>(every) == 0) {
            bytes += noise(rng);
        }
    }
    return bytes;
}

std::string longLine(Rng& rng) {
    std::string line;
    while (line.size() < kLongLine) line += static_cast<char>(rng.range(0x21, 0x7E));
    return line;
}

bool every(int n, std::size_t number) {
    return n > 0 && number % static_cast<std::size_t>(n) == 0;
}

}  // namespace

const char* dumpCommand(Dump kind) {
    switch (kind) {
        case Dump::All:
            return "DA";
        case Dump::Temperaments:
            return "DT";
        case Dump::Adjustment:
            return "DD";
        case Dump::Instrument:
            return "DS";
    }
    return "";
}

int dumpLineCount(Model model, Dump kind) {
    const bool large = model == Model::Zun48;
    switch (kind) {
        case Dump::All:
            return large ? 5800 : 2740;
        case Dump::Temperaments:
            return large ? 600 : 550;
        case Dump::Adjustment:
            return large ? 155 : 12;
        case Dump::Instrument:
            return 33;
    }
    return 0;
}

std::string answerBytes(const Config& config) {
    const int serial = static_cast<int>(config.seed % 100000);
    const std::string line =
        config.model == Model::Zun48
            ? format("ZUN-48 V%s S/N %05d", firmwareVersion(config.model), serial)
            : format("Q9 ZUN-9 V%s S/N %05d", firmwareVersion(config.model), serial);
    return line + detail::lineEndBytes(config.faults.lineEnd);
}

std::string otherAnswerBytes(const Config& config) {
    const std::string end = detail::lineEndBytes(config.faults.lineEnd);
    std::vector<std::string> pieces;
    for (const std::string& line : config.faults.otherAnswer) pieces.push_back(line + end);
    Rng rng{config.seed * 0x2545F4914F6CDD1DULL ^ 0x07BE5ULL};
    return withNoise(pieces, config.faults.noiseEvery, rng);
}

std::string dumpBytes(const Config& config, Dump kind) {
    return detail::planDump(config, kind).bytes;
}

namespace detail {

std::string lineEndBytes(LineEnd end) {
    switch (end) {
        case LineEnd::Cr:
            return "\r";
        case LineEnd::Lf:
            return "\n";
        case LineEnd::CrLf:
            return "\r\n";
        case LineEnd::LfCr:
            return "\n\r";
    }
    return "\r";
}

bool isEndMarker(const std::string& line) {
    return line.size() >= kMarkerLength &&
           line.compare(line.size() - kMarkerLength, kMarkerLength, kMarker) == 0;
}

PlannedDump planDump(const Config& config, Dump kind) {
    const Faults& f = config.faults;
    const std::vector<std::string> base = !config.dumpLines.empty() ? config.dumpLines
                                          : config.dumpSize
                                              ? linesOfSize(config, kind, *config.dumpSize)
                                              : generatedLines(config, kind);

    Rng rng{dumpSeed(config, kind) ^ 0xFA017ULL};
    std::vector<std::string> out;
    std::vector<bool> bit7;  // per line out: its line end goes with bit 7 set too
    out.reserve(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string line = base[i];
        const std::size_t number = i + 1;
        const bool body = i > 0 && i + 1 < base.size();
        const bool high = body && every(f.bit7Every, number);
        if (high) {
            for (char& c : line) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
        }
        if (body && every(f.nulEvery, number)) line.insert(line.size() / 2, 1, '\0');
        out.push_back(std::move(line));
        bit7.push_back(high);
        if (body && every(f.garbageEvery, number)) {
            out.push_back(garbageLine(rng));
            bit7.push_back(false);
        }
        if (body && every(f.longLineEvery, number)) {
            out.push_back(longLine(rng));
            bit7.push_back(false);
        }
    }

    std::size_t send = out.size();
    bool withEot = true;
    bool hangUp = false;
    if (f.eotInLine > 0 && static_cast<std::size_t>(f.eotInLine) <= send) {
        send = static_cast<std::size_t>(f.eotInLine);
        std::string& line = out[send - 1];
        line.insert(line.size() / 2, 1, kEot);
        withEot = false;
    }
    if (f.stopAfterLines > 0 && static_cast<std::size_t>(f.stopAfterLines) <= send) {
        send = static_cast<std::size_t>(f.stopAfterLines);
        withEot = false;
    }
    if (f.hangUpAfterLines > 0 && static_cast<std::size_t>(f.hangUpAfterLines) <= send) {
        send = static_cast<std::size_t>(f.hangUpAfterLines);
        withEot = false;
        hangUp = true;
    }

    const std::string end = lineEndBytes(f.lineEnd);
    std::string highEnd = end;
    for (char& c : highEnd) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    std::vector<std::string> pieces;
    pieces.reserve(send + 1);
    for (std::size_t i = 0; i < send; ++i) pieces.push_back(out[i] + (bit7[i] ? highEnd : end));
    if (withEot) pieces.push_back(std::string(1, kEot) + end);
    Rng noiseRng{dumpSeed(config, kind) ^ 0x0015EULL};
    PlannedDump plan;
    plan.bytes = withNoise(pieces, f.noiseEvery, noiseRng);
    plan.hangUp = hangUp;
    return plan;
}

}  // namespace detail

}  // namespace zunsim
