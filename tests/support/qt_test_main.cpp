// Entry point of every Qt test program.  See qt_test_main.h.
#include "tests/support/qt_test_main.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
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
    char folder[] = "/tmp/tessaro-test-XXXXXX";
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
    // Closing a main window in a test must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
