#include "control_test_support.h"

namespace vistrel::test {

StreamLibraries FakeLibraries() {
  StreamLibraries fake = LinkedStreamLibraries();
  fake.create_object = [](uint32_t) -> OXC_Handle { return 0x5eed; };
  fake.destroy_object = [](OXC_Handle) {};
  fake.connect = [](OXC_Handle, const char*, const char*, const char*, OXC_ErrorCode* error) {
    if (error) *error = OXC_ErrNone;
    return true;
  };
  fake.disconnect = [](OXC_Handle) { return true; };
  fake.is_connecting = [](OXC_Handle) { return false; };
  fake.is_safe_connected = [](OXC_Handle) { return true; };
  fake.get_av_info = [](OXC_Handle, int* width, int* height, int* format, int* rate) {
    *width = 352;
    *height = 288;
    *format = 0;
    *rate = 2;
    return true;
  };
  fake.get_frame_queue_size = [](OXC_Handle) { return 0; };
  fake.get_audio_video_data = [](OXC_Handle, int*, bool*, int*, int*, int*, int* size,
                                 unsigned char*, int) {
    if (size) *size = 0;
    return false;
  };
  fake.wait_for_data = [](OXC_Handle, int) { return false; };
  fake.interrupt_wait = [](OXC_Handle) {};
  fake.queue_drops = [](OXC_Handle) -> uint64_t { return 0; };
  fake.set_blocking_receive = [](OXC_Handle, bool) {};
  fake.decoder_create = [](int32_t, int32_t) -> NVD_Handle { return 0x7e57; };
  fake.decoder_init = [](NVD_Handle, int32_t, int32_t, int32_t) -> int32_t { return 1; };
  fake.decode_video = [](NVD_Handle, const uint8_t*, int32_t, uint8_t*, int32_t) -> int32_t {
    return 0;
  };
  fake.decode_audio = [](const uint8_t*, int32_t, void*, int32_t, int32_t* pcm_length, int32_t,
                         int32_t) -> int32_t {
    if (pcm_length) *pcm_length = 0;
    return 0;
  };
  fake.decoder_exit = [](NVD_Handle) -> int32_t { return 0; };
  fake.decoder_destroy = [](int32_t, NVD_Handle) -> int32_t { return 0; };
  return fake;
}

}  // namespace vistrel::test
