/*
 * Reorders RTP packets in a ring of slots, decoding each payload on arrival. raop_buffer_queue
 * checks a packet against the window that starts at first_seqnum, fills its slot and moves
 * last_seqnum; raop_buffer_dequeue walks first_seqnum up to last_seqnum and hands out the slots'
 * blocks. raop_buffer_flush moves or empties the window. There is no lock, so calls on one buffer
 * must not overlap.
 */
#include "airplay/lib/raop_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "airplay/lib/aac_eld_decoder.h"

// 32 divides 65536, so the slot index stays continuous when sequence numbers wrap: 65535 uses slot
// 31 and 0 uses slot 0.
#define RAOP_BUFFER_LENGTH 32
#define RAOP_PCM_CAPACITY 2048
#define RAOP_PACKET_MIN 12
#define RAOP_PACKET_MAX 32768

namespace {
struct raop_buffer_entry_t {
    bool available;
    unsigned char flags;
    unsigned char type;
    unsigned short seqnum;
    unsigned int timestamp;
    unsigned int ssrc;
    int audio_buffer_size;
    int audio_buffer_len;
    unsigned char* audio_buffer;
};

// a - b as a 16-bit two's-complement difference: negative means a is before b.
inline short seqnum_cmp(unsigned short a, unsigned short b) { return short(a - b); }
}  // namespace

struct raop_buffer_s {
    aac_eld_decoder_t* decoder;
    bool has_decoder;
    bool is_empty;
    // The next number to hand out. last_seqnum is the highest one queued, and the window is empty
    // when it equals first_seqnum - 1.
    unsigned short first_seqnum;
    unsigned short last_seqnum;
    raop_buffer_entry_t entries[RAOP_BUFFER_LENGTH];
    unsigned char* pcm;
};

raop_buffer_t* raop_buffer_init(int decoder_kind) {
    auto* b = static_cast<raop_buffer_t*>(calloc(1, sizeof(raop_buffer_t)));
    if (!b) return nullptr;
    // One allocation holds the PCM of all slots; the entries point into it and are not freed
    // singly.
    b->pcm = static_cast<unsigned char*>(calloc(RAOP_BUFFER_LENGTH, RAOP_PCM_CAPACITY));
    if (!b->pcm) {
        free(b);
        return nullptr;
    }
    if (decoder_kind == RAOP_DECODER_AAC_ELD) {
        // Without a decoder the buffer still orders packets; their blocks are empty.
        b->decoder = aac_eld_decoder_open();
    }
    for (int i = 0; i < RAOP_BUFFER_LENGTH; i++) {
        b->entries[i].audio_buffer_size = RAOP_PCM_CAPACITY;
        b->entries[i].audio_buffer_len = 0;
        b->entries[i].audio_buffer = b->pcm + i * RAOP_PCM_CAPACITY;
    }
    b->is_empty = true;
    return b;
}

void raop_buffer_destroy(raop_buffer_t* b) {
    if (!b) return;
    aac_eld_decoder_close(b->decoder);
    free(b->pcm);
    free(b);
}

int raop_buffer_queue(raop_buffer_t* b, const unsigned char* data, int datalen, int use_seqnum) {
    if (!data || datalen < RAOP_PACKET_MIN || datalen > RAOP_PACKET_MAX) return -1;
    unsigned short seqnum =
        use_seqnum ? (unsigned short)((data[2] << 8) | data[3]) : b->first_seqnum;
    if (!b->is_empty && seqnum_cmp(seqnum, b->first_seqnum) < 0) return 0;
    // With first_seqnum 100 the window ends at 131; packet 132 discards whatever still waits and
    // restarts the window at 132.
    if (seqnum_cmp(seqnum, (unsigned short)(b->first_seqnum + RAOP_BUFFER_LENGTH)) >= 0)
        raop_buffer_flush(b, seqnum);

    raop_buffer_entry_t* e = &b->entries[seqnum % RAOP_BUFFER_LENGTH];
    if (e->available && e->seqnum == seqnum) return 0;

    e->flags = data[0];
    e->type = data[1];
    e->seqnum = seqnum;
    e->timestamp = (unsigned(data[4]) << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
    e->ssrc = (unsigned(data[8]) << 24) | (data[9] << 16) | (data[10] << 8) | data[11];
    e->available = true;
    e->audio_buffer_len = 0;
    if (b->decoder)
        aac_eld_decoder_decode(b->decoder, data + RAOP_PACKET_MIN, datalen - RAOP_PACKET_MIN,
                               e->audio_buffer, &e->audio_buffer_len);

    // The first packet into an empty buffer sets the start of the window, whatever its number.
    if (b->is_empty) {
        b->first_seqnum = seqnum;
        b->last_seqnum = seqnum;
        b->is_empty = false;
    }
    if (seqnum_cmp(seqnum, b->last_seqnum) > 0) b->last_seqnum = seqnum;
    return 1;
}

const void* raop_buffer_dequeue(raop_buffer_t* b, int* length, int no_resend) {
    // Counts across the wrap: first 65534 and last 1 differ by 3, which gives 4 blocks.
    short buflen = short(seqnum_cmp(b->last_seqnum, b->first_seqnum) + 1);
    if (b->is_empty || buflen <= 0) return nullptr;

    raop_buffer_entry_t* e = &b->entries[b->first_seqnum % RAOP_BUFFER_LENGTH];
    if (!no_resend && !e->available && buflen < RAOP_BUFFER_LENGTH) return nullptr;
    // Advancing over a gap as well makes the missing packet late, so raop_buffer_queue drops it if
    // it comes after its silence.
    b->first_seqnum++;

    if (e->available) {
        e->available = false;
        *length = e->audio_buffer_len;
        e->audio_buffer_len = 0;
        return e->audio_buffer;
    }
    // A packet that never came is played as silence.
    *length = RAOP_PCM_CAPACITY;
    memset(e->audio_buffer, 0, RAOP_PCM_CAPACITY);
    return e->audio_buffer;
}

void raop_buffer_flush(raop_buffer_t* b, int next_seq) {
    for (int i = 0; i < RAOP_BUFFER_LENGTH; i++) {
        b->entries[i].available = false;
        b->entries[i].audio_buffer_len = 0;
    }
    if (next_seq < 0 || next_seq > 0xffff) {
        b->is_empty = true;
    } else {
        // Putting last one before first makes the count 0: for 500, first is 500 and last 499, and
        // for 0, last is 65535.
        b->first_seqnum = (unsigned short)next_seq;
        b->last_seqnum = (unsigned short)(next_seq - 1);
    }
}
