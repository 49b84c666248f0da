// driver_test.h: the fixture of the driver tests: a clean port table and environment.
#ifndef NOVIK_TESTS_DRIVER_DRIVER_TEST_H
#define NOVIK_TESTS_DRIVER_DRIVER_TEST_H

#include <stdlib.h>

#include <string>

#include "pty_device.h"
#include "v24.h"

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearEnvironment(); }
    void TearDown() override {
        for (int h = 0; h < V24PortCount(); ++h) V24Close(h);
        ClearEnvironment();
    }
    static void ClearEnvironment() {
        for (int n = 1; n <= 12; ++n) unsetenv(("NOVIK_COM" + std::to_string(n)).c_str());
        // No pin file of the user's may take part.
        setenv("XDG_CONFIG_HOME", "/nonexistent-novik-test", 1);
    }
    // Opens the device as COM1 the way the device link does.
    int OpenLink(PtyDevice& dev, int n = 1) {
        dev.BindTo(n);
        const int h = V24Open(("COM" + std::to_string(n)).c_str(), 1);
        EXPECT_GE(h, 0);
        return h;
    }
};

#endif  // NOVIK_TESTS_DRIVER_DRIVER_TEST_H
