// Every procedure against every way a device may behave. Rows are device behaviours (line ends,
// an answer to the other model's query, late answers, noise between lines, alone and together);
// columns are the procedures. Each cell checks what the user relies on: the device is found within
// one search cycle, what is saved is what the device sent as the receiver's rules make it, a
// success is reported only over a reception the device completed (ended by the empty line after
// the end marker line), and no device command is offered while no model is known.
#include <algorithm>
#include <functional>
#include <optional>

#include "Texts.h"
#include "fault_fixture.h"

namespace faulttest {
namespace {

using zunsim::Dump;
using zunsim::LineEnd;
using zunsim::Model;
using zunsim::ReceptionEnd;

struct Behaviour {
    const char* id;
    Model model;
    zunsim::Faults faults;
};

zunsim::Faults Device(LineEnd end, std::vector<std::string> otherAnswer = {}, int delayMs = 0,
                      int noiseEvery = 0) {
    zunsim::Faults f;
    f.lineEnd = end;
    f.otherAnswer = std::move(otherAnswer);
    f.answerDelay = zunsim::Millis(delayMs);
    f.noiseEvery = noiseEvery;
    return f;
}

const Behaviour kBehaviours[] = {
    {"Zun48", Model::Zun48, Device(LineEnd::Cr)},
    {"Zun48CrLf", Model::Zun48, Device(LineEnd::CrLf)},
    {"Zun48LfCr", Model::Zun48, Device(LineEnd::LfCr)},
    {"Zun48Lf", Model::Zun48, Device(LineEnd::Lf)},
    {"Zun48AnswersFxQuery", Model::Zun48, Device(LineEnd::Cr, {"?"})},
    {"Zun48AnswersFxErr", Model::Zun48, Device(LineEnd::Cr, {"ERR 12"})},
    {"Zun48AnswersFxShortLines", Model::Zun48, Device(LineEnd::Cr, {"?", "ERR 12", ""})},
    {"Zun48CrLfAnswersFx", Model::Zun48, Device(LineEnd::CrLf, {"?"})},
    {"Zun48Late900ms", Model::Zun48, Device(LineEnd::Cr, {}, 900)},
    {"Zun48Noise", Model::Zun48, Device(LineEnd::Cr, {}, 0, 2)},
    {"Zun48CrLfAnswersFxLateNoise", Model::Zun48, Device(LineEnd::CrLf, {"ERR 12"}, 900, 2)},
    {"Zun48LfCrAnswersFxLinesLateNoise", Model::Zun48,
     Device(LineEnd::LfCr, {"?", "", "ERR 12"}, 500, 1)},
    {"Zun9", Model::Zun9, Device(LineEnd::Cr)},
    {"Zun9LfCr", Model::Zun9, Device(LineEnd::LfCr)},
    {"Zun9AnswersR", Model::Zun9, Device(LineEnd::Cr, {"ERR 12"})},
    {"Zun9CrLfAnswersRLateNoise", Model::Zun9, Device(LineEnd::CrLf, {"?", "ERR 12"}, 900, 2)},
};

enum class Column {
    Identify,
    GetAll,
    GetTemperaments,
    GetAdjustment,
    GetInstrument,
    WaitForData,
    PutFile,
    PutCapture,
    DataUpdate,
    Zun9Reset,
};

struct ColumnInfo {
    Column column;
    const char* id;
    std::optional<Model> only;  // the model the procedure is for, if only one
};

const ColumnInfo kColumns[] = {
    {Column::Identify, "Identify", std::nullopt},
    {Column::GetAll, "GetAll", std::nullopt},
    {Column::GetTemperaments, "GetTemperaments", std::nullopt},
    {Column::GetAdjustment, "GetAdjustment", std::nullopt},
    {Column::GetInstrument, "GetInstrument", std::nullopt},
    {Column::WaitForData, "WaitForData", Model::Zun48},
    {Column::PutFile, "PutFile", std::nullopt},
    {Column::PutCapture, "PutCapture", std::nullopt},
    {Column::DataUpdate, "DataUpdate", Model::Zun48},
    {Column::Zun9Reset, "Zun9Reset", Model::Zun9},
};

struct Cell {
    const Behaviour* row;
    const ColumnInfo* column;
};

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.row->id << " x " << c.column->id;
}

std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    for (const Behaviour& row : kBehaviours)
        for (const ColumnInfo& column : kColumns)
            if (!column.only || *column.only == row.model) cells.push_back({&row, &column});
    return cells;
}

// The commands that need a device whose model is known.
constexpr unsigned kDeviceCommands[] = {
    res::ID_GET_DATA,      res::ID_TEMPERAMENTS, res::ID_ADJUSTMENT,      res::ID_INSTRUMENT,
    res::ID_WAIT_FOR_DATA, res::ID_DATA_UPDATE,  res::ID_FIRMWARE_UPDATE,
};

constexpr int kSearchCycle = 400;
// The port's time-out for a poll that can only find the line silent: the device has taken every
// query and has nothing under way, and what it sent is there already.
constexpr int kSilentPollMs = 200;

const char* EndName(const std::optional<ReceptionEnd>& end) {
    if (!end) return "not at all";
    switch (*end) {
        case ReceptionEnd::EmptyLine:
            return "by the empty line";
        case ReceptionEnd::Eot:
            return "by EOT";
        case ReceptionEnd::Silence:
            return "by silence";
        case ReceptionEnd::HangUp:
            return "by a hang-up";
    }
    return "?";
}

// What Save followed by Open makes PUT DATA send of captured data: the lines through the end
// marker line the loader finds, then an empty line. None when the data hold no such line.
std::optional<std::vector<std::string>> SentBack(const std::string& data) {
    const std::string marker = "END________\r";
    for (auto at = data.find(marker); at != std::string::npos; at = data.find(marker, at + 1)) {
        const std::size_t cr = at + marker.size() - 1;
        if (cr < 13) continue;
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end = data.find('\r'); end <= cr; end = data.find('\r', start)) {
            lines.push_back(data.substr(start, end - start));
            start = end + 1;
        }
        lines.push_back("");
        return lines;
    }
    return std::nullopt;
}

class DeviceSweep : public FaultFixture, public ::testing::WithParamInterface<Cell> {
  public:
    void Start() {
        m_config.model = Row().model;
        m_config.seed = 3;
        m_config.dumpSize = 700;  // some fifteen lines: every dump is small
        // An incomplete reception ends this long after the program's last byte. The test's
        // ticks take no time, so the program's own gaps are far shorter.
        m_config.lineSilence = 3s;
        m_config.faults = Row().faults;
        m_sim = &StartDevice(m_config);
        Build();
    }

    const Behaviour& Row() const { return *GetParam().row; }
    int ExpectedModel() const { return Row().model == Model::Zun48 ? MODEL_LARGE : MODEL_SMALL; }

    // One tick, no faster than the device: while it has an answer or dump under way (its delay
    // included), the tick first waits until some of it has arrived, as it would have after 10 ms
    // on the line. A poll that can only meet silence (nothingMore) costs a short port time-out
    // instead of the full second. Afterwards no device command may be offered without a model.
    void Step(const std::function<bool(const zunsim::Record&)>& nothingMore = {}) {
        if (doc->m_bLinkOpen == 1 && doc->m_hPort >= 0) {
            const int timeout = nothingMore && nothingMore(m_sim->record()) ? kSilentPollMs : 1000;
            if (V24GetTimeout(doc->m_hPort) != timeout) V24SetTimeout(doc->m_hPort, timeout);
            auto done = [](const zunsim::Record& r) { return !r.sending; };
            const auto end = std::chrono::steady_clock::now() + kSimWait;
            while (V24GetCount(doc->m_hPort, V24_RX) <= 0 && !m_sim->waitUntil(done, 1ms)) {
                if (std::chrono::steady_clock::now() > end) {
                    ADD_FAILURE() << "the device sends, but nothing arrives";
                    break;
                }
            }
        }
        Tick();
        if (view->GetModel() != MODEL_NONE || m_toldCommandWithoutModel) return;
        for (unsigned id : kDeviceCommands) {
            if (!Enabled(id)) continue;
            ADD_FAILURE() << "command " << id << " is enabled with no model known (state "
                          << State() << ")";
            m_toldCommandWithoutModel = true;
        }
    }

    // Steps until pred holds after a step, at most maxTicks; returns the steps, or -1.
    int Run(const std::function<bool()>& pred, int maxTicks,
            const std::function<bool(const zunsim::Record&)>& nothingMore = {}) {
        for (int t = 1; t <= maxTicks; ++t) {
            Step(nothingMore);
            if (pred()) return t;
        }
        return -1;
    }

    bool Settled() const { return State() == ST_IDLE || State() == ST_SEARCH; }

    // The queries the search has sent so far: it says each on the status line as it sends it.
    std::size_t QueriesSent() const {
        std::size_t n = 0;
        for (const std::string& text : host.TextsAt(10, 3))
            if (text == texts::kSearchingSmall || text == texts::kSearchingLarge) ++n;
        return n;
    }

    // The search from its first tick: the device must be known by the end of the first cycle.
    void Identify() {
        int ready = -1;
        for (int t = 1; t <= kSearchCycle && ready < 0; ++t) {
            // Whether the device answers a query shows once it has taken it.
            const std::size_t queries = QueriesSent();
            m_sim->waitUntil(
                [queries](const zunsim::Record& r) { return r.commands.size() >= queries; },
                kSimWait);
            Step([queries](const zunsim::Record& r) {
                return r.commands.size() >= queries && !r.sending;
            });
            if (State() == ST_READY) ready = t;
        }
        ASSERT_GT(ready, 0) << "not identified within one search cycle; the device took "
                            << ::testing::PrintToString(m_sim->record().commands);
        ASSERT_EQ(view->GetModel(), ExpectedModel());
        Step();
        ASSERT_EQ(State(), ST_IDLE);
        EXPECT_TRUE(host.Boxes().empty()) << host.Boxes()[0].text;
        host.ClearRecords();
    }

    // Starts a request and runs its reception to its end. query: the command the device gets
    // ("DA"...), or none for WAIT FOR DATA, for which the device then sends all its data.
    void Request(unsigned command, const char* query) {
        const zunsim::Record before = m_sim->record();
        ASSERT_TRUE(Enabled(command));
        ASSERT_TRUE(view->OnCommand(command));
        ASSERT_GT(Run([&] { return State() == ST_RECEIVING; }, 1000), 0);
        if (query) {
            ASSERT_TRUE(m_sim->waitForCommands(before.commands.size() + 1, kSimWait));
            EXPECT_EQ(m_sim->record().commands.back(), query);
        } else {
            m_sim->sendSpontaneous(Dump::All);
            const int sent = before.transfersSent;
            ASSERT_TRUE(m_sim->waitUntil(
                [sent](const zunsim::Record& r) { return r.sending || r.transfersSent > sent; },
                kSimWait));
        }
        const int transfers = before.transfersSent + 1;
        ASSERT_GT(Run([&] { return Settled(); }, 5000,
                      [transfers](const zunsim::Record& r) {
                          return r.transfersSent >= transfers && !r.sending;
                      }),
                  0);
    }

    // The reception of a dump ended as the receiver's rules say for the bytes the device sent,
    // and a Save writes exactly that.
    void ExpectCaptured(Dump kind) {
        const ReceiverOutcome expected = ReceiveAll(zunsim::dumpBytes(m_config, kind));
        ASSERT_TRUE(expected.EndedByEot());
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        EXPECT_EQ(State(), ST_IDLE);
        EXPECT_EQ(Buffer(), expected.data);
        EXPECT_EQ(SaveAndRead(), WithLf(expected.data));
        EXPECT_EQ(view->GetModel(), ExpectedModel());
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
    }

    // A sending procedure told `success` only over a complete reception after "DE" (the first
    // after receptionsBefore). With `lines` given, the device got exactly those, complete, and
    // the procedure told its success.
    void ExpectStoredWhole(std::size_t receptionsBefore, std::string_view success,
                           const std::vector<std::string>* lines) {
        std::vector<std::string> told;
        for (const auto& box : host.Boxes()) told.push_back(box.text);
        const bool succeeded = std::find(told.begin(), told.end(), success) != told.end();
        // Data that cannot go out as they are (a line longer than the sender takes) are refused
        // before anything is sent: no "DE", and no success either.
        const zunsim::Record now = m_sim->record();
        if (!lines && !succeeded && now.receptions.size() == receptionsBefore &&
            std::find(now.commands.begin(), now.commands.end(), "DE") == now.commands.end())
            return;
        // Complete: it ends with the empty line at once. Otherwise the line silence ends it.
        ASSERT_TRUE(m_sim->waitUntil(
            [receptionsBefore](const zunsim::Record& r) {
                return r.receptions.size() > receptionsBefore &&
                       r.receptions[receptionsBefore].end.has_value();
            },
            kSimWait))
            << "the device took no \"DE\", or its reception never ended";
        const zunsim::Reception got = m_sim->record().receptions[receptionsBefore];
        EXPECT_TRUE(!succeeded || got.complete)
            << "\"" << success << "\" shown, but the device's reception ended " << EndName(got.end)
            << " after " << got.lines.size() << " lines, the last \""
            << (got.lines.empty() ? "" : got.lines.back()) << "\"";
        if (!lines) return;
        EXPECT_EQ(got.end, ReceptionEnd::EmptyLine) << "ended " << EndName(got.end);
        EXPECT_TRUE(succeeded) << ::testing::PrintToString(told);
        EXPECT_EQ(got.lines, *lines);
    }

    // PUT DATA of what the buffer holds, to its end.
    void PutData(const std::vector<std::string>* lines) {
        const std::size_t receptions = m_sim->record().receptions.size();
        ASSERT_TRUE(Enabled(res::ID_PUT_DATA));
        ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
        ASSERT_GT(Run([&] { return Settled(); }, 3000), 0);
        ExpectStoredWhole(receptions, texts::kStored, lines);
    }

    // ---- The columns ----

    void IdentifyColumn() {
        ASSERT_NO_FATAL_FAILURE(Identify());
        const bool large = Row().model == Model::Zun48;
        const std::vector<std::string> queries =
            large ? std::vector<std::string>{"FX", "R"} : std::vector<std::string>{"FX"};
        EXPECT_EQ(m_sim->record().commands, queries);
        EXPECT_TRUE(Enabled(res::ID_GET_DATA));
        EXPECT_EQ(Enabled(res::ID_WAIT_FOR_DATA), large);
        EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
    }

    void GetColumn(unsigned command, Dump kind) {
        ASSERT_NO_FATAL_FAILURE(Identify());
        ASSERT_NO_FATAL_FAILURE(Request(command, zunsim::dumpCommand(kind)));
        ExpectCaptured(kind);
    }

    void WaitForDataColumn() {
        ASSERT_NO_FATAL_FAILURE(Identify());
        ASSERT_NO_FATAL_FAILURE(Request(res::ID_WAIT_FOR_DATA, nullptr));
        ExpectCaptured(Dump::All);
    }

    void PutFileColumn() {
        ASSERT_NO_FATAL_FAILURE(Identify());
        const std::vector<std::string> lines = OpenDataFile(20);
        PutData(&lines);
    }

    void PutCaptureColumn() {
        ASSERT_NO_FATAL_FAILURE(Identify());
        ASSERT_NO_FATAL_FAILURE(Request(res::ID_ADJUSTMENT, "DD"));
        ASSERT_NO_FATAL_FAILURE(ExpectCaptured(Dump::Adjustment));
        host.ClearRecords();
        // Data without an end marker line (as an LF-only device leaves them) go as they are;
        // what the device makes of them is not for this test to say, only that no success is
        // claimed over a reception it did not complete.
        const auto lines = SentBack(Buffer());
        PutData(lines ? &*lines : nullptr);
    }

    void DataUpdateColumn() {
        std::vector<std::string> data;
        for (int i = 1; i <= 12; ++i) data.push_back("=U" + std::to_string(i) + " 440.0");
        data.push_back("END________");
        data.push_back("");
        std::string file;
        for (const auto& l : data) file += l + "\r";
        m_cwd.WriteFile("ZUN48ALL.TXT", file);
        ASSERT_NO_FATAL_FAILURE(Identify());
        const std::size_t receptions = m_sim->record().receptions.size();
        host.QueueAnswer(fw::IDOK);  // the caution
        ASSERT_TRUE(view->OnCommand(res::ID_DATA_UPDATE));
        host.ClearRecords();
        ASSERT_GT(Run([&] { return State() == ST_IDLE; }, 3000), 0);
        ExpectStoredWhole(receptions, texts::kLargeUpdateReady, &data);
        EXPECT_EQ(view->GetModel(), MODEL_LARGE);
        EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    }

    void Zun9ResetColumn() {
        ASSERT_NO_FATAL_FAILURE(Identify());
        const std::size_t commands = m_sim->record().commands.size();
        host.QueueAnswer(fw::IDOK);  // the caution
        ASSERT_TRUE(view->OnCommand(res::ID_DATA_UPDATE));
        host.ClearRecords();
        ASSERT_GT(Run([&] { return State() == ST_IDLE; }, 1000), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, texts::kSmallResetReady);
        // Told only once the device has the command.
        ASSERT_TRUE(m_sim->waitForCommands(commands + 1, kSimWait));
        EXPECT_EQ(m_sim->record().commands.back(), "DU");
        EXPECT_EQ(view->GetModel(), MODEL_SMALL);
        EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    }

    zunsim::Config m_config;
    zunsim::Simulator* m_sim = nullptr;
    bool m_toldCommandWithoutModel = false;
};

TEST_P(DeviceSweep, Cell) {
    Start();
    switch (GetParam().column->column) {
        case Column::Identify:
            return IdentifyColumn();
        case Column::GetAll:
            return GetColumn(res::ID_GET_DATA, Dump::All);
        case Column::GetTemperaments:
            return GetColumn(res::ID_TEMPERAMENTS, Dump::Temperaments);
        case Column::GetAdjustment:
            return GetColumn(res::ID_ADJUSTMENT, Dump::Adjustment);
        case Column::GetInstrument:
            return GetColumn(res::ID_INSTRUMENT, Dump::Instrument);
        case Column::WaitForData:
            return WaitForDataColumn();
        case Column::PutFile:
            return PutFileColumn();
        case Column::PutCapture:
            return PutCaptureColumn();
        case Column::DataUpdate:
            return DataUpdateColumn();
        case Column::Zun9Reset:
            return Zun9ResetColumn();
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceSweep, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& cell) {
                             return std::string(cell.param.row->id) + "_" + cell.param.column->id;
                         });

}  // namespace
}  // namespace faulttest
