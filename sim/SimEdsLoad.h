/*
 * Filling a simulated node's value store from a data sheet.
 *
 * The data sheet is read with the project's own EDS loader, so the simulator
 * serves exactly the objects and entries the application shows.  Every entry
 * gets its default value converted to the entry's type for the given
 * node-id ($NODEID defaults).
 */
#ifndef TESSARO_SIM_EDSLOAD_H
#define TESSARO_SIM_EDSLOAD_H

#include <string>
#include <vector>

#include "sim/SimDictionary.h"

namespace tsim {

/* Loads the data sheet at `path` for node `nodeId` into `dict`.  Returns
 * false with a message in `error` (naming the line for a syntax error) when
 * the file cannot be read, has a syntax error or holds no entries.  Default
 * values that do not fit their type become zero and are listed in
 * `warnings`. */
bool loadSimDictionary(const std::string &path, BYTE nodeId, CSimDictionary &dict, std::string &error,
                       std::vector<std::string> &warnings);

const char *simEdsLoad_version();

}  // namespace tsim

#endif
