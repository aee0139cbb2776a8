// Writing generated files.
#include "generate/writer.h"

#include <cerrno>
#include <cstring>


#include "rux/files.h"
#include "rux/paths.h"
#include "state/output.h"

// Puts generated text on disk. writeGeneratedFile looks for the file first, has
// createMissingDirectory make the parent, then replaces the contents.
void createMissingDirectory(const std::string &directory, Reporter &report) {
    if (ruxPathExists(directory, RUX_PATH_READABLE)) return;
    if (ruxMakeDir(directory, 0755, true) < 0) {
        report.failQuietly();
        return;
    }
    emitTrace(report.level(), "Create", "Directory: %s", ruxGetRelPath(directory).c_str());
}

void writeGeneratedFile(const std::string &path, const std::string &contents, bool force,
                        Reporter &report) {
    // Existence, not readability: a file we cannot read is still not ours to replace.
    bool existed = ruxPathExists(path, RUX_PATH_EXISTS);
    if (existed && !force) {
        emitTrace(report.level(), "Exists", "%s", path.c_str());
        return;
    }
    createMissingDirectory(ruxGetPathParent(path), report);
    if (ruxIsDir(path)) {
        report.error("Cannot write %s: %s", path.c_str(), strerror(EISDIR));
        return;
    }
    if (ruxReplacePathContents(path, contents, 0644) < 0) {
        report.error("Cannot write %s: %s", path.c_str(), strerror(errno));
        return;
    }
    if (existed) {
        emitTrace(report.level(), "Overwrite", "%s", path.c_str());
    } else {
        emitTrace(report.level(), "Create", "%s", ruxGetRelPath(path).c_str());
    }
}
