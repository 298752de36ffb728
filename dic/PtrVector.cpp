/*
 * Owning pointer vector: see PtrVector.h.  The template lives in the header;
 * this unit carries the module's version identification.
 */
#include "dic/PtrVector.h"
#include "dic/PtrVector_vcsid.h"

const char* ptrvector_version()
{
    return VCS_ID;
}
