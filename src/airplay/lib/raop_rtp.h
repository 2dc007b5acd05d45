#pragma once
// One audio session of a mirroring sender: three UDP sockets (control, timing, data)
// and a receive thread that puts RTP packets through the jitter buffer and hands PCM to
// the audio callbacks. Values set over RTSP are delivered from that same thread.
#include "airplay/lib/logger.h"
#include "airplay/lib/raop.h"

typedef struct raop_rtp_s raop_rtp_t;

raop_rtp_t* raop_rtp_init(logger_t* logger, raop_callbacks_t* callbacks, int decoder_kind);
void raop_rtp_start(raop_rtp_t* raop_rtp, int use_udp, unsigned short control_rport,
                    unsigned short timing_rport, unsigned short* control_lport,
                    unsigned short* timing_lport, unsigned short* data_lport);
void raop_rtp_set_volume(raop_rtp_t* raop_rtp, float volume);
void raop_rtp_set_metadata(raop_rtp_t* raop_rtp, const char* data, int datalen);
void raop_rtp_set_coverart(raop_rtp_t* raop_rtp, const char* data, int datalen);
void raop_rtp_set_progress(raop_rtp_t* raop_rtp, unsigned int start, unsigned int curr,
                           unsigned int end);
void raop_rtp_flush(raop_rtp_t* raop_rtp, int next_seq);
void raop_rtp_stop(raop_rtp_t* raop_rtp);
void raop_rtp_destroy(raop_rtp_t* raop_rtp);

// What the receive thread does with one datagram of the control socket (a resent
// packet is queued) and of the data socket (queued, then the PCM that is ready goes to
// audio_process with cb_data). Called directly by tests and fuzzing.
void raop_rtp_control_packet(raop_rtp_t* raop_rtp, const unsigned char* packet, int length);
void raop_rtp_data_packet(raop_rtp_t* raop_rtp, const unsigned char* packet, int length,
                          void* cb_data);
