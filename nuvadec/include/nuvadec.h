/*
 * Nuvadec: the kit's decoder library.
 *
 * Decodes the video server's MPEG-4 Part 2 video frames into 24-bit
 * pictures and its G.726 audio payloads into 16-bit PCM, through six C
 * functions. Video decoders are objects named by 32-bit handles; each is
 * independent of the others. Audio decoding takes no handle.
 *
 *   NVD_Handle h = NVD_CreateObject(0, 0);
 *   NVD_Decoder_InitDecoder(h, width, height, NVD_MODE_DIB24);
 *   for each frame:
 *     if ((NVD_Decoder_DecodeVideoFrame(h, data, size, picture, NVD_MODE_DIB24) & 0xFF) == 1)
 *       draw(picture);
 *   NVD_Decoder_ExitDecoder(h);
 *   NVD_DestroyObject(0, h);
 *
 * Threads: different handles may be used on different threads at once; one
 * handle's calls are serialised internally. NVD_Decode_G711 may run on any
 * thread at any time.
 */
#ifndef NUVADEC_H
#define NUVADEC_H

#include <stdint.h>

#if defined(__GNUC__)
#define NVD_API __attribute__((visibility("default")))
#else
#define NVD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A decoder object; 0 names none. */
typedef uint32_t NVD_Handle;

/* The caller's picture buffer: room for 768 x 576 pixels of 3 bytes. */
#define NVD_PICTURE_BUFFER_SIZE (768 * 576 * 3)

/* The output mode: a 24-bit device-independent bitmap, rows bottom-up,
 * pixels blue-green-red, each row padded to a multiple of 4 bytes. */
#define NVD_MODE_DIB24 1

/* Our extension, for NVD_Decoder_DecodeVideoFrame only (a decoder is
 * initialised with NVD_MODE_DIB24 and then gives either layout, frame by
 * frame): the decoder's own planar 4:2:0 picture (I420), so that a caller
 * drawing into a window converts once instead of through 24 bits. The luma
 * plane (width x height bytes), then the blue and the red chroma planes
 * ((width + 1) / 2 x (height + 1) / 2 bytes each); rows top-down, no padding.
 * Its value is the FOURCC "I420" of a bitmap header's compression. */
#define NVD_MODE_I420 0x30323449

/* Results of NVD_Decoder_DecodeVideoFrame (and 1/0 of NVD_Decoder_InitDecoder). */
#define NVD_RESULT_PICTURE    1 /* a picture is in the output buffer */
#define NVD_RESULT_NO_PICTURE 0 /* frame taken, nothing to show yet */
#define NVD_RESULT_BAD_ARGUMENT \
  -1 /* unknown or uninitialised handle, null buffer, bad length or mode */
#define NVD_RESULT_DECODE_ERROR -2 /* the frame is broken; the next key frame recovers */

/* Audio formats and bit-rate codes of NVD_Decode_G711. */
#define NVD_AUDIO_ALAW  0
#define NVD_AUDIO_MULAW 1
#define NVD_BITRATE_16K 0
#define NVD_BITRATE_24K 1
#define NVD_BITRATE_32K 2
#define NVD_BITRATE_40K 3

/* Creates a decoder object. Both arguments are reserved: pass 0.
 * Returns its handle, or 0 when no object could be made. */
NVD_API NVD_Handle NVD_CreateObject(int32_t reserved1, int32_t reserved2);

/* Prepares the decoder for pictures of width x height pixels (the stream's
 * picture size) in `mode` (NVD_MODE_DIB24). May be called again on an
 * initialised handle; that starts a new stream. Returns 1 on success, 0 when
 * the handle is unknown, the mode is not NVD_MODE_DIB24, or the picture
 * would not fit NVD_PICTURE_BUFFER_SIZE. */
NVD_API int32_t NVD_Decoder_InitDecoder(NVD_Handle handle, int32_t width, int32_t height,
                                        int32_t mode);

/* Decodes one video frame: a key frame with the stream's video object layer
 * header in front, or a delta frame as is. On NVD_RESULT_PICTURE `picture`
 * (NVD_PICTURE_BUFFER_SIZE bytes) holds the picture at the initialised size
 * in `mode`'s layout (NVD_MODE_DIB24 or NVD_MODE_I420); a frame coded at
 * another size is scaled to it. Other results leave nothing to draw; after a
 * broken frame the decoder recovers at the next key frame. */
NVD_API int32_t NVD_Decoder_DecodeVideoFrame(NVD_Handle handle, const uint8_t* frame,
                                             int32_t length, uint8_t* picture, int32_t mode);

/* Decodes one G.726 audio payload (its name is historic) from the reset
 * state: 4-byte groups of codewords at `bit_rate` (NVD_BITRATE_*), through
 * the PCM law `audio_format` (NVD_AUDIO_*), to 16-bit linear mono PCM at
 * 8000 samples per second in native byte order. `*pcm_length` receives the
 * bytes written (2 per sample), never more than `capacity`; 0 when the
 * arguments are invalid. Returns 1 on success, 0 on invalid arguments. */
NVD_API int32_t NVD_Decode_G711(const uint8_t* payload, int32_t length, void* pcm, int32_t capacity,
                                int32_t* pcm_length, int32_t audio_format, int32_t bit_rate);

/* Ends the decoder's stream and frees its working memory; the handle stays
 * valid and may be initialised again. Returns 1, or 0 for an unknown handle. */
NVD_API int32_t NVD_Decoder_ExitDecoder(NVD_Handle handle);

/* Destroys a decoder object (ending it first if needed). The first argument
 * is reserved: pass 0. Returns 1, or 0 for an unknown handle. */
NVD_API int32_t NVD_DestroyObject(int32_t reserved, NVD_Handle handle);

#ifdef __cplusplus
}
#endif

#endif /* NUVADEC_H */
