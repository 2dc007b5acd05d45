/*
 * Filters messages by level, puts the local time in front and writes them to standard error. The
 * mutex covers just the level, so formatting and writing in one thread do not hold up another.
 */
#include "airplay/lib/logger.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

struct logger_s {
    std::mutex lock;
    int level = LOGGER_WARNING;
};

logger_t* logger_init(void) { return new logger_s; }

void logger_destroy(logger_t* logger) { delete logger; }

void logger_set_level(logger_t* logger, int level) {
    std::lock_guard<std::mutex> guard(logger->lock);
    logger->level = level;
}

int logger_get_level(logger_t* logger) {
    std::lock_guard<std::mutex> guard(logger->lock);
    return logger->level;
}

void logger_log(logger_t* logger, int level, const char* fmt, ...) {
    // A null logger is accepted and drops the message.
    if (!logger) return;
    {
        std::lock_guard<std::mutex> guard(logger->lock);
        if (level > logger->level) return;
    }
    char message[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // One write per message so that lines of different threads do not interleave.
    char line[1024];
    int n = snprintf(line, sizeof(line) - 1, "%04d-%02d-%02d %02d:%02d:%02d %s",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, message);
    if (n < 0) return;
    // snprintf returns the length the full text would have had, so a longer one is cut to the 1022
    // characters stored. The time takes 20 of them, leaving 1002 for the message, and the newline
    // replaces the terminator.
    if (n > int(sizeof(line)) - 2) n = int(sizeof(line)) - 2;
    line[n++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, size_t(n));
    (void)ignored;
}
