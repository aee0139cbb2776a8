// Writing generated files.
#include "generate/writer.h"

#include "state/app_state.h"
#include "state/output.h"
#include "rux/files.h"
#include "rux/paths.h"

void createMissingDirectory(const std::string &directory) {
    if (ruxPathExists(directory, RUX_PATH_READABLE)) return;
    if (ruxMakeDir(directory, 0755, true) < 0) {
        app->error += 1;
        return;
    }
    emitTrace("Create", "Directory: %s", ruxGetRelPath(directory).c_str());
}

void writeGeneratedFile(const std::string &path, const std::string &contents) {
    // Existence, not readability: a file we cannot read is still not ours to replace.
    bool existed = ruxPathExists(path, RUX_PATH_EXISTS);
    if (existed && !app->force) {
        emitTrace("Exists", "%s", path.c_str());
        return;
    }
    createMissingDirectory(ruxGetPathParent(path));
    if (ruxIsDir(path) || ruxReplacePathContents(path, contents, 0644) < 0) {
        raiseError("Cannot write %s", path.c_str());
        return;
    }
    if (existed) {
        emitTrace("Overwrite", "%s", path.c_str());
    } else {
        emitTrace("Create", "%s", ruxGetRelPath(path).c_str());
    }
}
