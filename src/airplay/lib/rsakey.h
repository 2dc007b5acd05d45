#pragma once
// The receiver's RSA private key (from PKCS#1 PEM text) and the answer to a sender's
// Apple-Challenge.

typedef struct rsakey_s rsakey_t;

// nullptr when the text is not an acceptable RSA private key.
rsakey_t* rsakey_init_pem(const char* pemstr);
// Key length in bytes (the modulus without leading zero bytes).
int rsakey_get_length(rsakey_t* rsakey);
// Signs challenge | ip | hwaddr into dst as unpadded base64. 0 on success; -1 dst too
// small; -2 challenge not base64; -3 the parts do not fit the key; -4 arithmetic failed.
int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest,
                const unsigned char* ipaddr, int ipaddrlen, const unsigned char* hwaddr,
                int hwaddrlen);
void rsakey_destroy(rsakey_t* rsakey);

// The DER reader on its own (for fuzzing): 1 when the bytes form an acceptable key.
int rsakey_check_der(const unsigned char* der, int derlen);
