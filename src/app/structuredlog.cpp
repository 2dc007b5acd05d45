#include "app/structuredlog.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {
// The kit's level names, upper case and padded like its lines always were.
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Indexed by spdlog's level number, trace 0 to off 6, so the order must stay as it is.
        // Each name is padded to five characters because format() copies exactly five.
        static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO ", "WARN ",
                                                "ERROR", "FATAL", "OFF  "};
        const char* name = names[std::clamp(int(msg.level), 0, 6)];
        dest.append(name, name + 5);
    }
    // spdlog clones the formatter when several sinks share it, and the clone must carry this flag
    // along.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// The syslog priority in front of each line on stderr, which the journal reads
// ("<6>" informational ... "<2>" critical).
class JournalPriorityFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        static constexpr char priorities[] = {'7', '7', '6', '4', '3', '2', '6'};
        const char text[] = {'<', priorities[std::clamp(int(msg.level), 0, 6)], '>'};
        dest.append(text, text + 3);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<JournalPriorityFlag>();
    }
};

bool writableDirectory(const QString& dir) {
    QTemporaryFile probe(dir + QStringLiteral("/.tavora-write-probe-XXXXXX"));
    return probe.open();
}

// A folder of installed programs is nobody's own, not even root's.
bool systemFolder(const QString& dir) {
    const QString path = QFileInfo(dir).canonicalFilePath() + QLatin1Char('/');
    for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/opt/", "/etc/"})
        if (path.startsWith(QLatin1String(prefix))) return true;
    return false;
}

// Whether stderr is the stream systemd connected to the journal (it names it in
// JOURNAL_STREAM as "device:inode").
bool stderrIsJournal() {
    const QByteArray named = qgetenv("JOURNAL_STREAM");
    struct stat st {};
    if (named.isEmpty() || fstat(STDERR_FILENO, &st) != 0) return false;
    return named ==
           QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}
}  // namespace

namespace tavora {
QString logDirectory(const QString& applicationDir) {
    const QFileInfo folder(applicationDir);
    if (folder.isDir() && folder.ownerId() == geteuid() && !systemFolder(applicationDir) &&
        writableDirectory(applicationDir))
        return applicationDir;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
    QString dir = state + QStringLiteral("/TavoraServer");
    QDir().mkpath(dir);
    return dir;
}

bool setUpStructuredLog(const QString& directory, bool debugOutput) {
    std::vector<spdlog::sink_ptr> sinks;
    const bool journal = debugOutput && stderrIsJournal();
    if (debugOutput) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    bool fileOpened = true;
    try {
        QByteArray path = QFile::encodeName(directory + QStringLiteral("/log.txt"));
        sinks.push_back(
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.toStdString(), 1048576, 2));
    } catch (const spdlog::spdlog_ex& e) {
        std::fprintf(stderr, "log: could not open log file: %s\n", e.what());
        fileOpened = false;
    }
    auto logger = std::make_shared<spdlog::logger>("tavora", sinks.begin(), sinks.end());
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelFlag>('*').set_pattern("%* %Y-%m-%d %H:%M:%S.%e %v");
    logger->set_formatter(std::move(formatter));
    if (journal) {
        // The journal stamps each line itself; it gets the priority and the message.
        auto journalFormat = std::make_unique<spdlog::pattern_formatter>();
        journalFormat->add_flag<JournalPriorityFlag>('*').set_pattern("%*%v");
        sinks.front()->set_formatter(std::move(journalFormat));
    }
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    return fileOpened;
}

void shutDownStructuredLog() {
    // Service threads that live until the process ends may still log: the logger stays
    // (replacing it would free it under them) and only stops writing.
    const auto logger = spdlog::default_logger();
    // Flush comes before the level change, so what was logged so far reaches the file.
    logger->flush();
    logger->set_level(spdlog::level::off);
}
}  // namespace tavora
