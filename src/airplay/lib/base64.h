#pragma once
// The base64 coder of the challenge: a configurable 64-character alphabet with or
// without "=" padding and optional whitespace skipping on input.

typedef struct base64_s base64_t;

// nullptr alphabet = the standard one. Refuses alphabets that are not 64 characters long
// or that contain a line feed, carriage return or "=".
base64_t* base64_init(const char* charlist, int use_padding, int skip_spaces);
// Output characters for n bytes, plus 1 for the terminator.
int base64_encoded_length(base64_t* base64, int srclen);
// Writes a NUL-terminated text; returns the characters written without the terminator.
int base64_encode(base64_t* base64, char* dst, const unsigned char* src, int srclen);
// Returns the decoded byte count (dst is allocated with malloc, caller frees) or < 0.
int base64_decode(base64_t* base64, unsigned char** dst, const char* src, int srclen);
void base64_destroy(base64_t* base64);
