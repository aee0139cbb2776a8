/* A C caller of the exported version library. The tests compile it as a
   C99 module and load it into their process, which proves that the header
   is plain C99 and that every function resolves from the executable's
   dynamic symbol table. */
#include <stdio.h>

#include "quorversion.h"

const char *probeVersions(void) {
    static char out[512];
    const RuxVersionRecord *records[3];
    records[0] = parseVersion("1.2.3");
    records[1] = parseVersion("1.10.0");
    records[2] = parseVersion("1.2.3-beta");
    ruxSortVersions(records, 3, -1);
    snprintf(out, sizeof out, "%s %s %d.%d.%d %s %s %s %llu %d%d%d%d%d %s,%s,%s",
             ruxBumpVersion("1.2.65535"), ruxGetCompatibleVersion("1.2.3-beta"),
             ruxGetMajorVersion("4.5.6"), ruxGetMinorVersion("4.5.6"), ruxGetPatchVersion("4.5.6"),
             ruxGetPrereleaseVersion("1.2.3-rc.1"), ruxGetVersionBase("=v2.5"),
             ruxGetVersionBase("junk") ? "base" : "null",
             (unsigned long long)ruxGetVersionNumber("1.2.3"),
             ruxIsVersionAcceptable("6.2.1", "^6.0.0"),
             ruxIsVersionObjAcceptable(records[0], "1.x"), ruxIsVersionSame("v1.2.3", "1.2.3"),
             ruxIsVersionValid(""), records[2]->valid, records[0]->text, records[1]->text,
             records[2]->prerelease);
    return out;
}
