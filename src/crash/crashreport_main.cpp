// TavoraCrashReport: started by the receiver's crash handler with the crashed
// process id and raw frame addresses; looks the frames up while the crashed process
// still exists (it waits for us) and appends the crash file.
// Arguments: directory pid code address flags 0 frame...
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "crash/crashtext.h"

namespace {
std::string baseName(const char* path) {
    std::string p = path ? path : "";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
// cannot decode, such as a plain C function, is kept as it is.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    std::string text = status == 0 && out ? out.get() : name;
    // "f(int)" reads oddly before the file's "()"; keep the qualified name only.
    size_t paren = text.find('(');
    // "ns::f(int)" becomes "ns::f". A name that starts with a parenthesis, such as "(anonymous
    // namespace)::f()", stays whole, since cutting it would leave nothing.
    if (paren != std::string::npos && paren > 0) text.resize(paren);
    return text;
}

// Returns one frame per address, in the same order. Module, function and source line are looked up
// separately, and whatever is not found keeps its "N/A" default, so a failed lookup still gives a
// usable report.
std::vector<crash::Frame> lookUp(pid_t pid, const std::vector<uint64_t>& pcs) {
    std::vector<crash::Frame> frames(pcs.size());
    static char* debuginfoPath = nullptr;
    Dwfl_Callbacks callbacks{};
    callbacks.find_elf = dwfl_linux_proc_find_elf;
    callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks.debuginfo_path = &debuginfoPath;
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (!dwfl) return frames;
    if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        dwfl_end(dwfl);
        return frames;
    }
    for (size_t i = 0; i < pcs.size(); ++i) {
        // Later frames hold return addresses: look up the call instruction before them.
        Dwarf_Addr pc = i == 0 ? pcs[i] : pcs[i] - 1;
        // A return address can already belong to the next source line or function. For a five-byte
        // call at 0x1000 it is 0x1005, and looking up 0x1004 lands inside the call.
        Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
        if (!module) continue;
        const char* moduleName =
            dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (moduleName && *moduleName) frames[i].module = baseName(moduleName);
        if (const char* name = dwfl_module_addrname(module, pc))
            frames[i].function = demangle(name);
        if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
            int lineNumber = 0;
            const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
            if (file) frames[i].file = file;
            if (lineNumber > 0) frames[i].line = std::to_string(lineNumber);
        }
    }
    dwfl_end(dwfl);
    return frames;
}

// Creates each missing parent in turn: "/a/b" makes "/a" and then "/a/b". Starting at index 1
// skips the leading slash, and a directory that exists already is no error.
bool makePath(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at == dir.size() || dir[at] == '/') {
            std::string part = dir.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    // The program name and six fixed arguments are required, while the frame list may be empty.
    // Any non-zero exit makes the crash handler write its own file instead.
    if (argc < 7) return 2;
    std::string dir = argv[1];
    pid_t pid = pid_t(std::strtol(argv[2], nullptr, 10));
    uint64_t code = std::strtoull(argv[3], nullptr, 16);
    uint64_t address = std::strtoull(argv[4], nullptr, 16);
    uint64_t flags = std::strtoull(argv[5], nullptr, 16);
    std::vector<uint64_t> pcs;
    // Argument 6 is not read. Frames past the number that is written are dropped here, which saves
    // looking them up.
    for (int i = 7; i < argc && pcs.size() < size_t(crash::kFramesWritten); ++i) {
        pcs.push_back(std::strtoull(argv[i], nullptr, 16));
    }
    std::string text = crash::crashText(code, address, flags, lookUp(pid, pcs));

    if (!makePath(dir)) return 1;
    if (dir.back() != '/') dir += '/';
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::string path =
        dir + crash::crashFileName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec);
    // Binary append mode keeps the CR LF line ends and any report already written in the same
    // second.
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return 1;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose writes out buffered data, so its result counts as well as fwrite's. It is called
    // first, so the file is closed even after a short write.
    return std::fclose(file) == 0 && ok ? 0 : 1;
}
