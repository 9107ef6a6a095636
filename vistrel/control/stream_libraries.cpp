#include "control/stream_libraries.h"

namespace vistrel {

const StreamLibraries& LinkedStreamLibraries() {
  static constexpr StreamLibraries linked{
      OXC_CreateObject,
      OXC_DestroyObject,
      OXC_Connect,
      OXC_Disconnect,
      OXC_IsConnecting,
      OXC_IsSafeConnected,
      OXC_GetAVInfo,
      OXC_GetFrameQueueSize,
      OXC_GetAudioVideoData,
      OXC_WaitForData,
      OXC_InterruptWait,
      OXC_GetQueueDrops,
      OXC_SetBlockingReceive,
      NVD_CreateObject,
      NVD_Decoder_InitDecoder,
      NVD_Decoder_DecodeVideoFrame,
      NVD_Decode_G711,
      NVD_Decoder_ExitDecoder,
      NVD_DestroyObject,
  };
  return linked;
}

}  // namespace vistrel
