#pragma once
// Crash diagnostics: fatal signals and std::terminate leave a small text file with
// the signal, fault address, code, version and the top of the call stack under
// Documents/Tavora_Log/, then the process ends.
//
// Symbol lookup needs the allocator, which a crashing thread may hold locked, so the
// handler only collects raw addresses and hands them to a fresh process (the
// TavoraCrashReport helper beside the program, started with vfork + execve). Without
// the helper the handler writes the file itself with "N/A" frames.
#include <QObject>

class CrashInfor : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. crashDirectory is where files go (Documents/Tavora_Log/),
    // helperPath the report helper. Everything the handler needs is prepared here.
    static void install(const QByteArray& crashDirectory, const QByteArray& helperPath);
    // The defaults for this user and program.
    static QByteArray defaultCrashDirectory();
    static QByteArray defaultHelperPath();

private:
    CrashInfor() = default;
};
