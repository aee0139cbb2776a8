// Return addresses as a person reads them: the loaded object, the function
// and the source file and line, from the objects' debugging information
// (read with libdw from elfutils, which is loaded when first needed, so
// that commands which never symbolize start without it). A page's frames
// name the .quor file and line, through the #line directives of its C.
#pragma once

#include <string>
#include <vector>

/// One frame of a backtrace; the parts that could not be found are empty (0).
struct RuxFrame {
    const void *address = nullptr;
    std::string object;    // the loaded file ("" when none holds the address)
    std::string function;  // the symbol that holds the address
    std::string file;      // source file of the address, as the compiler named it
    int line = 0;
};

/// The frames of `addresses`: the first is the faulting instruction, the
/// others return addresses (looked up one byte back, inside their call).
std::vector<RuxFrame> ruxSymbolize(const void *const *addresses, int count);

/// "#0 post_show at controllers/post.c:12 (post.so)" and the like.
std::string ruxFormatFrame(const RuxFrame &frame, int index);

/// Loads libdw when it is not loaded yet; false when it cannot be (frames
/// then name only the object and, where the dynamic symbols tell, the
/// function).
bool ruxLoadSymbolizer();

/// An object that is loaded from `loadedPath` but whose file may be gone
/// (a module loaded from a copy that was removed) is read from `fd` (kept
/// open by the caller until ruxForgetDebugFile).
void ruxAddDebugFile(const std::string &loadedPath, int fd);
void ruxForgetDebugFile(const std::string &loadedPath);
