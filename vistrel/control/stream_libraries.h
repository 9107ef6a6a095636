#pragma once
// The stream and decoder libraries as the control calls them: a table of the
// Stravo and Nuvadec functions, so that tests can put a failing function in
// place of one of them. Production code uses LinkedStreamLibraries().
#include <nuvadec.h>
#include <stravo.h>

namespace vistrel {

struct StreamLibraries {
  decltype(&OXC_CreateObject) create_object;
  decltype(&OXC_DestroyObject) destroy_object;
  decltype(&OXC_Connect) connect;
  decltype(&OXC_Disconnect) disconnect;
  decltype(&OXC_IsConnecting) is_connecting;
  decltype(&OXC_IsSafeConnected) is_safe_connected;
  decltype(&OXC_GetAVInfo) get_av_info;
  decltype(&OXC_GetFrameQueueSize) get_frame_queue_size;
  decltype(&OXC_GetAudioVideoData) get_audio_video_data;
  // Our extensions, for arrival pacing and the queue's drop count.
  decltype(&OXC_WaitForData) wait_for_data;
  decltype(&OXC_InterruptWait) interrupt_wait;
  decltype(&OXC_GetQueueDrops) queue_drops;
  decltype(&OXC_SetBlockingReceive) set_blocking_receive;

  decltype(&NVD_CreateObject) decoder_create;
  decltype(&NVD_Decoder_InitDecoder) decoder_init;
  decltype(&NVD_Decoder_DecodeVideoFrame) decode_video;
  decltype(&NVD_Decode_G711) decode_audio;
  decltype(&NVD_Decoder_ExitDecoder) decoder_exit;
  decltype(&NVD_DestroyObject) decoder_destroy;
};

// The functions of libstravo.so and libnuvadec.so.
const StreamLibraries& LinkedStreamLibraries();

}  // namespace vistrel
