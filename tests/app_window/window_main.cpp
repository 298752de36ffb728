// Test entry point of the window and parameter tests: a private settings
// folder and scratch folder, a fixed time zone unless one is given (the DATE
// and TIME_OF_DAY texts depend on it), then the QApplication on the offscreen
// platform.
#include "window_support.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {
std::string g_scratch;
}

QString scratchDir()
{
    return QString::fromStdString(g_scratch);
}

int main(int argc, char** argv)
{
    // The settings store follows XDG_CONFIG_HOME; never touch the user's own.
    char folder[] = "/tmp/tessaro-window-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_scratch = folder;
    const std::string config = g_scratch + "/config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 0);
    tzset();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
