// The window's search of all ports, run through the view's own search a step after every tick:
// each candidate is searched with the normal ticks and queries, a port without a ZUN is left
// before the view would tell the user it found none, and the port in use comes back when the
// ZUN found is not wanted or none was found.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "PortSearch.h"
#include "control_fixture.h"

namespace controltest {
namespace {

using Status = host::ViewPortSearch::Status;

class PortSearchTest : public ControlFixture {
  public:
    // Ticks the view and steps the search after each tick until the search is over; an open
    // port's time-out is made short, so that a silent port costs little time. The number of
    // ticks run, or -1.
    int RunSearch(host::ViewPortSearch& search, int max = 5000) {
        int lastPort = -1;
        for (int i = 1; i <= max; ++i) {
            Tick();
            if (doc->m_bLinkOpen == 1 && doc->m_hPort >= 0 && doc->m_hPort != lastPort) {
                lastPort = doc->m_hPort;
                V24SetTimeout(doc->m_hPort, 300);
            }
            if (search.AfterTick() != Status::kSearching) return i;
        }
        return -1;
    }

    std::string Missing(int n) const {
        return "COM" + std::to_string(n) + " (" + m_cwd.Path() + "/no-port-" + std::to_string(n) +
               "): passed over, missing (" + std::strerror(ENOENT) + ")";
    }
};

// COM1 silent (the port in use, held open by the search under way there: no port of another
// program to pass over), COM2 without its device, the
// ZUN-48 on COM3: COM1 is searched in full and left without a word to the user, COM2 passed
// over, and COM3 answers the normal queries. The port choice file is not touched.
TEST_F(PortSearchTest, FindsTheZunOnTheThirdCandidatePastASilentAndAMissingPort) {
    testsupport::PtyPair silent;
    PlugPort(1, silent.SlavePath());
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    auto& sim = StartDevice(config, 3);
    Build();
    Tick(160);  // the search on COM1 has asked "FX"

    std::vector<std::string> lines;
    host::ViewPortSearch search(*doc, *view);
    search.Search().onLine = [&](const std::string& line) { lines.push_back(line); };
    ASSERT_EQ(search.Start(), Status::kSearching);
    ASSERT_GT(RunSearch(search), 0) << "the search never ended";

    EXPECT_EQ(search.GetStatus(), Status::kFound);
    EXPECT_EQ(search.FoundIndex(), 2);
    const std::string com1 = "COM1 (" + silent.SlavePath() + ")";
    const std::string com3 = "COM3 (" + sim.slavePath() + ")";
    std::vector<std::string> expected = {"searching " + com1, com1 + ": searched, no ZUN answered",
                                         Missing(2), "searching " + com3, "the ZUN is on " + com3};
    EXPECT_EQ(lines, expected);
    // Searched from its first tick: COM1 was asked again from the start.
    EXPECT_NE(silent.ReadAvailable().find("FX\r\nR\r\n"), std::string::npos);
    EXPECT_EQ(sim.record().commands, (std::vector<std::string>{"FX", "R"}));
    // No "!!! NO TUNING SET FOUND !!!" for the silent port, nor any other box.
    EXPECT_TRUE(host.Boxes().empty());
    // The view goes on to the device ready on COM3, for this run only.
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(view->GetModel(), MODEL_LARGE);
    EXPECT_EQ(doc->m_dlgInterface.m_nPortIndex, 2);
    EXPECT_FALSE(std::filesystem::exists(CInterfaceDlg::kChoiceFile));

    // Not wanted: COM1 is the port in use again, searched afresh from its first tick.
    search.Restore();
    Tick();
    EXPECT_EQ(doc->m_dlgInterface.m_nPortIndex, 0);
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(view->GetModel(), MODEL_NONE);
    Tick(100);
    EXPECT_TRUE(doc->m_bLinkOpen);
}

// No ZUN anywhere, with the port in use the last one searched: the search ends with the list of
// what it tried, and the view searches the port in use again instead of telling the user that
// the last port had no ZUN.
TEST_F(PortSearchTest, NothingFoundGivesThePortInUseBack) {
    testsupport::PtyPair silent;
    PlugPort(4, silent.SlavePath());
    std::filesystem::remove(CInterfaceDlg::kChoiceFile);
    m_cwd.WriteFile(CInterfaceDlg::kChoiceFile, "COM4");
    Build();
    Tick(160);  // COM4 is open, "FX" asked
    ASSERT_EQ(doc->m_dlgInterface.m_nPortIndex, 3);

    host::ViewPortSearch search(*doc, *view);
    ASSERT_EQ(search.Start(), Status::kSearching);
    ASSERT_GT(RunSearch(search), 0) << "the search never ended";
    EXPECT_EQ(search.GetStatus(), Status::kNothing);
    EXPECT_EQ(search.FoundIndex(), -1);
    const std::vector<std::string>& tried = search.Search().Tried();
    ASSERT_EQ(tried.size(), 8u);
    EXPECT_EQ(tried[0], Missing(1));
    EXPECT_EQ(tried[3], "COM4 (" + silent.SlavePath() + "): searched, no ZUN answered");
    EXPECT_EQ(tried[7], Missing(8));

    EXPECT_EQ(doc->m_dlgInterface.m_nPortIndex, 3);
    Tick(2);
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_TRUE(host.Boxes().empty());
}

}  // namespace
}  // namespace controltest
