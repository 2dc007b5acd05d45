#pragma once
// AAC-ELD access units of the mirror audio (44100 Hz, stereo, 480 samples per frame)
// decoded to 1920-byte blocks of s16 little-endian interleaved PCM.

typedef struct aac_eld_decoder_s aac_eld_decoder_t;

enum { AAC_ELD_FRAME_BYTES = 1920 };

// nullptr (after printing why) when the decoder cannot be opened or configured.
aac_eld_decoder_t* aac_eld_decoder_open(void);
// Decodes one access unit into pcm (capacity at least 1920 bytes). *pcmlen becomes 1920
// on success and 0 on any failure; returns the payload bytes consumed (0 on failure).
int aac_eld_decoder_decode(aac_eld_decoder_t* decoder, const unsigned char* payload, int payloadlen,
                           unsigned char* pcm, int* pcmlen);
void aac_eld_decoder_close(aac_eld_decoder_t* decoder);
