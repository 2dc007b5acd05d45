#pragma once
// The RTSP request handler of mirroring senders: owns the server, the key and the
// per-connection audio sessions, and reports through a table of callbacks.

typedef struct raop_s raop_t;

struct raop_callbacks_s {
    void* cls;
    // Mirroring events; called on the RTSP server thread, no context argument.
    void (*video_setConnectionInfo)(const char* name, const char* mac, const char* ip, int kind);
    void (*video_setClientType)(const char* ip, int kind);
    void (*video_start)(const char* ip);
    void (*video_stop)(const char* ip);
    void (*video_options)(const char* ip);
    // Audio of one session; called on that session's receive thread. The first three
    // are required.
    void* (*audio_init)(void* cls, int bits, int channels, int samplerate);
    void (*audio_process)(void* cls, void* session, const void* buffer, int buflen);
    void (*audio_destroy)(void* cls, void* session);
    void (*audio_flush)(void* cls, void* session);
    void (*audio_set_volume)(void* cls, void* session, float volume);
    void (*audio_set_metadata)(void* cls, void* session, const void* buffer, int buflen);
    void (*audio_set_coverart)(void* cls, void* session, const void* buffer, int buflen);
    void (*reserved)(void);
    void (*audio_set_progress)(void* cls, void* session, unsigned int start, unsigned int curr,
                               unsigned int end);
};
typedef struct raop_callbacks_s raop_callbacks_t;

// Sender kinds reported with the mirroring events.
enum {
    RAOP_SENDER_GENERIC = 0,
    RAOP_SENDER_WINDOWS = 1,
    RAOP_SENDER_WINDOWS8 = 2,
    RAOP_SENDER_MAC = 3,
};

// The fixed values of the protocol.
#define RAOP_MIRROR_DATA_PORT 51030
#define RAOP_SESSION_ID "DEADBEEF"

raop_t* raop_init(int max_clients, raop_callbacks_t* callbacks, const char* pemkey);
void raop_set_log_level(raop_t* raop, int level);
// The result of httpd_start, or -1 when hwaddrlen exceeds 6.
int raop_start(raop_t* raop, unsigned short* port, const char* hwaddr, int hwaddrlen);
int raop_is_running(raop_t* raop);
void raop_stop(raop_t* raop);
// Closes the RTSP connections of a sender address.
void raop_reset(raop_t* raop, const char* ip);
void raop_destroy(raop_t* raop);
