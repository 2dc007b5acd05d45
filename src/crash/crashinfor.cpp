/*
 * Turns a fatal signal or std::terminate into a crash file and then ends the process. install()
 * fills static buffers and registers the handlers, so it has to run first. After that, onSignal()
 * or onTerminate() calls report(), which collects raw frame addresses, formats them into an
 * argument vector and starts the helper through runHelper(). If the helper cannot start or exits
 * with an error, writeFallback() writes a file with placeholder frames. The first crashing thread
 * claims the shared buffers through the crashing flag, and later ones are held.
 */
#include "crash/crashinfor.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>

// Everything below the handler touches is prepared in install(): no allocation,
// no locks, only async-signal-safe calls while crashing.
namespace {
constexpr int kMaxFrames = 64;
constexpr int kArgLength = 32;
constexpr int kFixedArgs = 7;  // helper, dir, pid, code, address, flags, first frame index

char crashDirectory[1024];
char helperPath[1024];
long utcOffsetSeconds = 0;
std::atomic<bool> crashing{false};

// Static storage for the helper's arguments. 32 bytes hold the longest text formatted here, which
// is 16 hex digits or 20 decimal digits plus the terminator.
char argText[kFixedArgs + kMaxFrames][kArgLength];
// One slot more than the arguments, for the null pointer that execve needs at the end.
char* argVector[kFixedArgs + kMaxFrames + 1];
void* frames[kMaxFrames + 1];

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Cuts text that is too long and still terminates it. The size must be at least 1, because the
// terminator is written in any case.
void copyText(char* to, size_t size, const char* from) {
    size_t i = 0;
    for (; from[i] && i + 1 < size; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

// Upper-case hex, at least eight digits.
void formatHex(char* to, uint64_t value) {
    // Digits come out lowest first and are reversed below: 0x1F gives "F", "1", six zeros of
    // padding, then "0000001F". A 64-bit value has at most 16 digits, so `to` needs 17 bytes.
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value);
    int pad = n < 8 ? 8 - n : 0;
    int k = 0;
    for (int i = 0; i < pad; ++i)
        to[k++] = '0';
    while (n)
        to[k++] = digits[--n];
    to[k] = '\0';
}

// The width is a minimum: 5 with width 2 gives "05", while a longer number keeps all its digits.
void formatDecimal(char* to, uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    int k = 0;
    for (int i = n; i < width; ++i)
        to[k++] = '0';
    while (n)
        to[k++] = digits[--n];
    to[k] = '\0';
}

// The buffer must already hold a terminated string, hence the zero-filled arrays in the callers.
// Once it is full, further text is dropped.
void append(char* buffer, size_t size, const char* text) {
    size_t used = strlen(buffer);
    copyText(buffer + used, size - used, text);
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(long z, int& y, int& m, int& d) {
    // The shift makes years start on 1 March, which puts the leap day last. Day 0 gives z 719468,
    // era 4, doe 135080, yoe 369, doy 306 and mp 10, which comes out as 1 January 1970.
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// Without the helper: the file with raw frames and "N/A" symbols.
void writeFallback(const char* code, const char* address, const char* flags, int frameCount,
                   int firstFrame) {
    mkdir(crashDirectory, 0700);
    // The offset stored by install() gives local time without localtime_r, which is not
    // async-signal-safe. The division and remainder by 86400 then split it into date and time of
    // day.
    long now = long(time(nullptr)) + utcOffsetSeconds;
    int y, mo, d;
    civilFromDays(now / 86400, y, mo, d);
    long secs = now % 86400;
    char path[1200] = {};
    char number[24];
    copyText(path, sizeof path, crashDirectory);
    append(path, sizeof path, "crash-");
    formatDecimal(number, y, 4), append(path, sizeof path, number), append(path, sizeof path, "-");
    formatDecimal(number, mo, 2), append(path, sizeof path, number), append(path, sizeof path, "-");
    formatDecimal(number, d, 2), append(path, sizeof path, number), append(path, sizeof path, " ");
    formatDecimal(number, secs / 3600, 2), append(path, sizeof path, number);
    append(path, sizeof path, "-");
    formatDecimal(number, secs / 60 % 60, 2), append(path, sizeof path, number);
    append(path, sizeof path, "-");
    formatDecimal(number, secs % 60, 2), append(path, sizeof path, number);
    append(path, sizeof path, ".log");
    // Appending keeps an earlier report when two crashes fall in the same second and so share a
    // file name.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    char text[1024] = {};
    append(text, sizeof text, "ErrorCode:"), append(text, sizeof text, code);
    append(text, sizeof text, "\r\nAddress:"), append(text, sizeof text, address);
    append(text, sizeof text, "\r\nFlags:"), append(text, sizeof text, flags);
    // This text repeats crash::kVersion, and the limit of three below repeats
    // crash::kFramesWritten. Change them together, or the two ways of writing the file will
    // differ.
    append(text, sizeof text, "\r\nVersion:1.0.0.0831\r\nCallStack:\r\n");
    for (int i = 0; i < 3 && firstFrame + i < frameCount; ++i) {
        append(text, sizeof text, "N/A():[N/A](File:N/A@LineN/A)\r\n");
    }
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
    close(fd);
}

// Kept apart so that vfork's shared stack cannot clobber the caller's locals.
__attribute__((noinline)) bool runHelper() {
    // The child borrows the parent's memory until it calls execve or _exit, so it does nothing
    // else. _exit also skips the exit handlers and stream flushing that belong to the parent.
    pid_t child = vfork();
    if (child == 0) {
        char* const env[] = {nullptr};
        execve(helperPath, argVector, env);
        // Reached only when execve fails. The non-zero status makes runHelper() return false,
        // which leads to the fallback file.
        _exit(127);
    }
    if (child < 0) return false;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated. The process has to stay alive here while
    // the helper reads its memory map.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(int code, uint64_t address, int flags, void* contextPc) {
    if (crashing.exchange(true)) {
        // Another thread is already writing; let it finish and end the process.
        for (;;)
            pause();
    }
    int count = backtrace(frames, kMaxFrames);
    // Start at the interrupted instruction when the context gives it; skip our own frames.
    int first = count > 2 ? 2 : 0;
    if (contextPc) {
        for (int i = 0; i < count; ++i) {
            if (frames[i] == contextPc) {
                first = i;
                break;
            }
        }
        // The interrupted address was not in the trace, so it replaces the frame just before the
        // start. With ten frames, first goes from 2 to 1 and frames[1] becomes that address,
        // followed by frames[2] onward.
        if (frames[first] != contextPc && first > 0) frames[--first] = contextPc;
    }
    copyText(argText[0], kArgLength, "TavoraCrashReport");
    formatDecimal(argText[2], uint64_t(getpid()), 1);
    formatHex(argText[3], uint64_t(code));
    formatHex(argText[4], address);
    formatHex(argText[5], uint64_t(uint32_t(flags)));
    // The index is 0 because the list passed on already begins at the chosen frame.
    formatDecimal(argText[6], 0, 1);
    int n = kFixedArgs;
    argVector[0] = argText[0];
    // Slot 1 points straight at the directory, which may be longer than an argText entry.
    argVector[1] = crashDirectory;
    for (int i = 2; i < kFixedArgs; ++i)
        argVector[i] = argText[i];
    for (int i = first; i < count && n < kFixedArgs + kMaxFrames; ++i, ++n) {
        formatHex(argText[n], uint64_t(reinterpret_cast<uintptr_t>(frames[i])));
        argVector[n] = argText[n];
    }
    argVector[n] = nullptr;

    if (!runHelper()) writeFallback(argText[3], argText[4], argText[5], count, first);
}

void onSignal(int signal, siginfo_t* info, void* context) {
    void* pc = nullptr;
#if defined(__x86_64__)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
    report(signal, uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)), info->si_code, pc);
    // End the process the way the signal would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void onTerminate() {
    report(SIGABRT, 0, 0, nullptr);
    // Not abort(): that would raise SIGABRT and enter onSignal(), where report() would find the
    // crashing flag set and pause forever.
    _exit(128 + SIGABRT);
}
}  // namespace

QByteArray CrashInfor::defaultCrashDirectory() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                             QStringLiteral("/Tavora_Log/"));
}

QByteArray CrashInfor::defaultHelperPath() {
    char self[1024];
    // readlink does not terminate the text, so the length n is used to build the path.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return QByteArray("TavoraCrashReport");
    QByteArray path(self, int(n));
    // Keeps everything up to the last slash, so /opt/app/receiver gives
    // /opt/app/TavoraCrashReport.
    return path.left(path.lastIndexOf('/') + 1) + "TavoraCrashReport";
}

void CrashInfor::install(const QByteArray& directory, const QByteArray& helper) {
    copyText(crashDirectory, sizeof crashDirectory, directory.constData());
    // writeFallback() adds the file name directly to the directory, so the closing slash is
    // required.
    if (!directory.endsWith('/')) append(crashDirectory, sizeof crashDirectory, "/");
    copyText(helperPath, sizeof helperPath, helper.constData());
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    utcOffsetSeconds = local.tm_gmtoff;
    // The first backtrace() loads the unwinder; do it now, not while crashing.
    backtrace(frames, 1);

    // Crashes from stack overflow need a stack of their own.
    static char altStack[64 * 1024];
    // Static because the kernel keeps using the memory after install() returns. The alternate
    // stack belongs to the thread that calls install(), and SA_ONSTACK below makes the handler run
    // on it.
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    std::set_terminate(onTerminate);
}
