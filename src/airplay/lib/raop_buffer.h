#pragma once
// The jitter buffer of one audio session: 32 slots indexed by RTP sequence number,
// payloads decoded to PCM as they are queued, PCM handed out strictly in order with
// silence for packets that never came.

typedef struct raop_buffer_s raop_buffer_t;

enum { RAOP_DECODER_NONE = 0, RAOP_DECODER_AAC_ELD = 2 };

// Kind RAOP_DECODER_AAC_ELD decodes the mirror audio; any other kind stores packets only.
raop_buffer_t* raop_buffer_init(int decoder_kind);
// 1 stored, 0 dropped (late or duplicate), -1 refused (shorter than 12 or longer than 32768).
int raop_buffer_queue(raop_buffer_t* buffer, const unsigned char* data, int datalen,
                      int use_seqnum);
// The next PCM block in sequence order, or nullptr. The block stays valid until the
// next call on this buffer.
const void* raop_buffer_dequeue(raop_buffer_t* buffer, int* length, int no_resend);
// seqnum outside 0..65535 empties the buffer; otherwise the buffer waits for seqnum.
void raop_buffer_flush(raop_buffer_t* buffer, int next_seq);
void raop_buffer_destroy(raop_buffer_t* buffer);
