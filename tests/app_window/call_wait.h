// Waiting for the window's interface calls: Send, Read, Properties and the
// NMT commands run away from the window's thread and end later; a test
// processes events until they have ended (and their boxes have been shown).
#ifndef CALL_WAIT_H
#define CALL_WAIT_H

#include "app/InterfaceCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

/* Processes events until no interface call is running or queued; false
 * when that takes longer than limitMs. */
inline bool waitForInterfaceCalls(int limitMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!CInterfaceCall::idle() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return CInterfaceCall::idle();
}

#endif  // CALL_WAIT_H
