// What the one entry point of the Qt tests (qt_test_main.cpp) provides: a
// private scratch folder per test process, with the settings store pointed
// at its "config" folder, a fixed time zone unless one is given (the DATE
// and TIME_OF_DAY texts depend on it), the offscreen platform unless another
// is given, and a QApplication that stays up when its last window closes.
#ifndef TESSARO_TESTS_QT_TEST_MAIN_H
#define TESSARO_TESTS_QT_TEST_MAIN_H

#include <QString>

/* The per-process scratch folder (created by main(), removed at its end). */
QString scratchDir();

#endif  // TESSARO_TESTS_QT_TEST_MAIN_H
