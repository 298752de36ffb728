/*
 * Name comparisons of the name tables: see NameMatch.h.  The comparisons are
 * inline; this unit carries the module's version identification.
 */
#include "dic/NameMatch.h"
#include "dic/NameMatch_vcsid.h"

const char* dicname::version()
{
    return VCS_ID;
}
