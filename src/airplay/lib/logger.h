#pragma once
// The receiver library's own logger: syslog-style levels, one line per message on
// standard error. Thread-safe.

enum {
    LOGGER_ERR = 3,
    LOGGER_WARNING = 4,
    LOGGER_INFO = 6,
    LOGGER_DEBUG = 7,
};

typedef struct logger_s logger_t;

logger_t* logger_init(void);
void logger_destroy(logger_t* logger);
// Messages with a level number above this one are dropped.
void logger_set_level(logger_t* logger, int level);
int logger_get_level(logger_t* logger);
void logger_log(logger_t* logger, int level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
