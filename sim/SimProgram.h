/*
 * Program areas of a simulated node: program download as in CiA 302-3.
 *
 * A node with program areas takes a program (a firmware image) into
 * 0x1F50:n "Program data" (DOMAIN), is controlled through 0x1F51:n
 * "Program control" (UNSIGNED8), and tells what it holds in 0x1F56:n
 * "Program software identification" and 0x1F57:n "Flash status
 * identification" (UNSIGNED32 each); sub-index 0 of each object holds the
 * number of areas.
 *
 * The values live in the node's value store, as both value and default
 * value, so that they survive the resets of the node as flash does: the
 * image is the value of 0x1F50:n, the state that of 0x1F51:n.
 *
 * Program control, written: 0 stop, 1 start, 2 reset, 3 clear; read: 0 a
 * program stopped, 1 running, 3 no program.  Start and reset make the node
 * boot up with the program (takeRestart()); a download while the program
 * runs, a start or reset without a program and a clear while it runs are
 * refused with 0x08000022, a command above 3 with 0x06090030.
 *
 * The identification of a program is the CRC-16 of CiA 301 (the one of the
 * SDO block transfer) over the image, 0 for an empty area.  The flash
 * status is 0 when nothing is amiss, bit 0 set while a download is being
 * written, and an error code in bits 1 to 7 when a download ended without
 * its program (1 no valid program, 3 data CRC error).
 */
#ifndef TESSARO_SIM_PROGRAM_H
#define TESSARO_SIM_PROGRAM_H

#include <cstddef>
#include <vector>

#include "sim/SimDictionary.h"

namespace tsim {

class CSimProgramAreas
{
public:
    /* What 0x1F51:n reads. */
    enum State { stateStopped = 0, stateRunning = 1, stateEmpty = 3 };
    /* What 0x1F51:n takes. */
    enum Command { cmdStop = 0, cmdStart = 1, cmdReset = 2, cmdClear = 3 };
    /* Flash status: bit 0 while writing, error codes in bits 1 to 7. */
    static constexpr DWORD flashInProgress = 0x01;
    static constexpr BYTE errorNoValidProgram = 1;
    static constexpr BYTE errorDataCrc = 3;

    static constexpr WORD programData = 0x1F50;
    static constexpr WORD programControl = 0x1F51;
    static constexpr WORD softwareIdentification = 0x1F56;
    static constexpr WORD flashStatus = 0x1F57;

    /* Largest program one area takes. */
    static constexpr size_t maxProgramSize = 16u * 1024 * 1024;
    /* Most areas a node may have: sub-indexes 1 to 254. */
    static constexpr unsigned maxAreas = 254;

    explicit CSimProgramAreas(CSimDictionary &dictionary)
        : m_dict(dictionary)
    { }

    /* The areas the data sheet gives (objects 0x1F50 or 0x1F51), their
     * entries completed; none when it has neither. */
    void fromDataSheet();
    /* Exactly `count` areas (1 to maxAreas), whatever the data sheet says. */
    void setCount(unsigned count);
    unsigned count() const { return static_cast<unsigned>(m_areas.size()); }
    /* Whether the entry is one of the program objects served here. */
    bool owns(WORD index, BYTE sub) const;

    /* 0 when the entry may take a write now, else the abort code. */
    DWORD checkWrite(WORD index, BYTE sub) const;
    /* A write of a complete value to one of the program objects; 0 or the
     * abort code. */
    DWORD write(WORD index, BYTE sub, const std::vector<BYTE> &value);
    /* A segmented or block download into 0x1F50:sub begins: the area is
     * erased and its flash status says "in progress". */
    void downloadStarted(BYTE sub);
    /* That download ended without its program (`why`: the abort code, or 0
     * when the node dropped it): the area stays empty, with an error. */
    void downloadFailed(BYTE sub, DWORD why);
    /* True once after a start or reset of a program: the node boots up. */
    bool takeRestart();

    State state(BYTE area) const;
    size_t programSize(BYTE area) const;
    DWORD identification(BYTE area) const;
    DWORD flashStatusOf(BYTE area) const;

    static const char *version();

private:
    struct Area {
        State state = stateEmpty;
        DWORD identification = 0;
        DWORD flashStatus = 0;
    };

    const Area *area(BYTE sub) const;
    Area *area(BYTE sub);
    /* Makes the entries of the four objects for the areas there are. */
    void makeEntries();
    void setEntry(WORD index, BYTE sub, int dataType, int access, const char *name);
    /* Stores a value as value and default value of an entry. */
    void keep(WORD index, BYTE sub, const std::vector<BYTE> &value);
    /* The area's state, identification and flash status into its entries. */
    void publish(BYTE sub);
    /* The area empty: no image, identification 0, this flash status. */
    void empty(BYTE sub, DWORD status);

    CSimDictionary &m_dict;
    std::vector<Area> m_areas;  // area n at n - 1
    bool m_restart = false;
};

}  // namespace tsim

#endif
