/*
 * Slots here run on the audio session's thread, and the call that reached them stays blocked until
 * they return. They pass everything on to the one RaopAudioHandler, turning raw buffers into owned
 * byte arrays and treating a negative length as empty.
 */
#include "airplay/raopcallbackhandler.h"

#include "airplay/raopaudiohandler.h"

// Writes through the caller's pointer, which stays valid because the caller waits; later calls
// receive the stored handle itself, not its address.
void RaopCallbackHandler::audioInit(void* session, int bits, int channels, int samplerate) {
    *static_cast<void**>(session) = handler->audioInit(bits, channels, samplerate);
}

void RaopCallbackHandler::audioProcess(void* session, void* buffer, int buflen) {
    // Copied here: the library reuses its slot once this call returns.
    handler->audioProcess(session, QByteArray(static_cast<const char*>(buffer), qMax(buflen, 0)));
}

void RaopCallbackHandler::audioDestroy(void* session) { handler->audioDestroy(session); }

void RaopCallbackHandler::audioFlush(void* session) { handler->audioFlush(session); }

void RaopCallbackHandler::audioSetVolume(void* session, float volume) {
    handler->audioSetVolume(session, volume);
}

void RaopCallbackHandler::audioSetMetadata(void* session, void* buffer, int buflen) {
    handler->audioSetMetadata(session,
                              QByteArray(static_cast<const char*>(buffer), qMax(buflen, 0)));
}

void RaopCallbackHandler::audioSetCoverart(void* session, void* buffer, int buflen) {
    handler->audioSetCoverart(session,
                              QByteArray(static_cast<const char*>(buffer), qMax(buflen, 0)));
}
