// Symbolizing return addresses with libdwfl: the objects that hold the
// addresses are found with dl_iterate_phdr and reported to a session of
// their own, then each address gets its function and its line.
#include "rux/symbolize.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "rux/strings.h"

namespace {

// The functions of libdw that the symbolizer uses, found once.
struct DwApi {
    bool loaded = false;
    decltype(&dwfl_begin) begin = nullptr;
    decltype(&dwfl_end) end = nullptr;
    decltype(&dwfl_report_begin) reportBegin = nullptr;
    decltype(&dwfl_report_elf) reportElf = nullptr;
    decltype(&dwfl_report_end) reportEnd = nullptr;
    decltype(&dwfl_addrmodule) addrModule = nullptr;
    decltype(&dwfl_module_addrname) addrName = nullptr;
    decltype(&dwfl_module_getsrc) getSrc = nullptr;
    decltype(&dwfl_lineinfo) lineInfo = nullptr;
    decltype(&dwfl_standard_find_debuginfo) findDebuginfo = nullptr;
    decltype(&dwfl_offline_section_address) sectionAddress = nullptr;
};

std::mutex lock;  // guards the API's loading and the debug files
DwApi api;
bool tried = false;
std::map<std::string, int> debugFiles;

template <class T>
bool find(void *library, const char *name, T *out) {
    *out = reinterpret_cast<T>(dlsym(library, name));
    return *out != nullptr;
}

bool loadApi() {
    if (tried) return api.loaded;
    tried = true;
    void *library = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    api.loaded = find(library, "dwfl_begin", &api.begin) && find(library, "dwfl_end", &api.end) &&
                 find(library, "dwfl_report_begin", &api.reportBegin) &&
                 find(library, "dwfl_report_elf", &api.reportElf) &&
                 find(library, "dwfl_report_end", &api.reportEnd) &&
                 find(library, "dwfl_addrmodule", &api.addrModule) &&
                 find(library, "dwfl_module_addrname", &api.addrName) &&
                 find(library, "dwfl_module_getsrc", &api.getSrc) &&
                 find(library, "dwfl_lineinfo", &api.lineInfo) &&
                 find(library, "dwfl_standard_find_debuginfo", &api.findDebuginfo) &&
                 find(library, "dwfl_offline_section_address", &api.sectionAddress);
    return api.loaded;
}

// A loaded object and the addresses its segments cover.
struct LoadedObject {
    std::string name;  // as the loader names it; "" for the executable
    uintptr_t bias = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
};

int collectObject(dl_phdr_info *info, size_t, void *data) {
    auto &objects = *static_cast<std::vector<LoadedObject> *>(data);
    LoadedObject object;
    object.name = info->dlpi_name ? info->dlpi_name : "";
    object.bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        object.ranges.emplace_back(start, start + segment.p_memsz);
    }
    objects.push_back(std::move(object));
    return 0;
}

const LoadedObject *objectAt(const std::vector<LoadedObject> &objects, uintptr_t address) {
    for (const LoadedObject &object : objects) {
        for (const auto &[start, end] : object.ranges) {
            if (address >= start && address < end) return &object;
        }
    }
    return nullptr;
}

// The file to read an object from, as an open descriptor that libdw takes
// over; -1 when there is none.
int openObject(const LoadedObject &object) {
    std::string path = object.name.empty() ? "/proc/self/exe" : object.name;
    {
        std::lock_guard hold(lock);
        auto it = debugFiles.find(path);
        if (it != debugFiles.end()) return dup(it->second);
    }
    if (sstarts(path, "linux-vdso") || path.empty()) return -1;
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A C++ symbol as its declaration reads; a C one as it is.
std::string demangled(const char *name) {
    int status = -1;
    char *text = sstarts(name, "_Z") ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    std::string out = status == 0 && text ? text : name;
    free(text);
    return out;
}

}  // namespace

bool ruxLoadSymbolizer() {
    std::lock_guard hold(lock);
    return loadApi();
}

void ruxAddDebugFile(const std::string &loadedPath, int fd) {
    std::lock_guard hold(lock);
    debugFiles[loadedPath] = fd;
}

void ruxForgetDebugFile(const std::string &loadedPath) {
    std::lock_guard hold(lock);
    debugFiles.erase(loadedPath);
}

std::vector<RuxFrame> ruxSymbolize(const void *const *addresses, int count) {
    std::vector<RuxFrame> frames(static_cast<size_t>(std::max(0, count)));
    std::vector<LoadedObject> objects;
    dl_iterate_phdr(collectObject, &objects);
    bool dw = ruxLoadSymbolizer();
    static char *debuginfoPath = nullptr;
    Dwfl_Callbacks callbacks{};
    Dwfl *session = nullptr;
    if (dw) {
        callbacks.find_debuginfo = api.findDebuginfo;
        callbacks.section_address = api.sectionAddress;
        callbacks.debuginfo_path = &debuginfoPath;
        session = api.begin(&callbacks);
    }
    std::map<const LoadedObject *, bool> reported;
    if (session) api.reportBegin(session);
    for (int i = 0; i < count; i++) {
        RuxFrame &frame = frames[static_cast<size_t>(i)];
        frame.address = addresses[i];
        // A return address points past its call; the call's line is the one before.
        uintptr_t address = reinterpret_cast<uintptr_t>(addresses[i]) - (i > 0 ? 1 : 0);
        const LoadedObject *object = objectAt(objects, address);
        if (object) {
            frame.object = object->name.empty() ? "/proc/self/exe" : object->name;
            if (session && !reported.count(object)) {
                int fd = openObject(*object);
                bool ok = fd >= 0 && api.reportElf(session, frame.object.c_str(),
                                                   frame.object.c_str(), fd, object->bias, false);
                if (!ok && fd >= 0) close(fd);
                reported[object] = ok;
            }
        }
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(address), &info) && info.dli_sname) {
            frame.function = demangled(info.dli_sname);
        }
    }
    if (session) {
        api.reportEnd(session, nullptr, nullptr);
        for (int i = 0; i < count; i++) {
            RuxFrame &frame = frames[static_cast<size_t>(i)];
            Dwarf_Addr address = reinterpret_cast<uintptr_t>(addresses[i]) - (i > 0 ? 1 : 0);
            Dwfl_Module *module = api.addrModule(session, address);
            if (!module) continue;
            if (const char *name = api.addrName(module, address)) frame.function = demangled(name);
            if (Dwfl_Line *line = api.getSrc(module, address)) {
                int number = 0;
                if (const char *file = api.lineInfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                    frame.file = file;
                    frame.line = number;
                }
            }
        }
        api.end(session);
    }
    return frames;
}

std::string ruxFormatFrame(const RuxFrame &frame, int index) {
    std::string text = sfmt("#%d %p", index, frame.address);
    if (!frame.function.empty()) text += " " + frame.function;
    if (!frame.file.empty()) text += sfmt(" at %s:%d", frame.file.c_str(), frame.line);
    if (!frame.object.empty()) {
        size_t slash = frame.object.rfind('/');
        text += " (" + (slash == std::string::npos ? frame.object : frame.object.substr(slash + 1)) + ")";
    }
    return text;
}
