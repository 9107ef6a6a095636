// The control's media extension: a host that takes the compressed stream,
// the stream description and decoded pictures from a control without a
// window, switches the sound off, and reads what was received and dropped.
// The public header comes first: it stands on its own.
#include "vistrel_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/drop_trace.h"
#include "control/media_sinks.h"
#include "control_test_support.h"
#include "picture_check.h"

namespace vistrel::test {
namespace {

using std::chrono::milliseconds;

// Every callback as one entry, in order.
class RecordingMediaSink : public IZelVSMediaSink {
 public:
  // One flat record serves all five callbacks: each fills the fields it has and leaves the others
  // at zero or empty, so a test can walk a single vector and see the order across kinds.
  struct Entry {
    enum Kind { kStarted, kVideo, kAudio, kStopped, kPicture };
    Entry(Kind k, int64_t v = 0, bool is_key = false) : kind(k), value(v), key(is_key) {}
    Kind kind;
    int64_t value = 0;  // frame size, stop code, picture sequence
    bool key = false;
    std::vector<uint8_t> head;  // the first bytes of a frame, or the configuration
    ZelVSStreamDescription description{};
    ZelVSPicture picture{};
  };

  void OnStreamStarted(const ZelVSStreamDescription& d) override {
    Entry e{Entry::kStarted};
    e.description = d;
    // Copied into the entry's own vector, so the test can compare the bytes long after the
    // callback has returned, without leaning on the caller's pointer.
    e.head.assign(d.config, d.config + d.config_size);
    Add(std::move(e));
  }
  void OnVideoFrame(const ZelVSMediaFrame& f) override {
    Entry e{Entry::kVideo, f.size, f.key};
    // Keeps at most 256 bytes, enough to compare a key frame's beginning with the configuration;
    // value still holds the full size. A frame of 5000 bytes leaves 256 in head and 5000 in value.
    // A configuration longer than 256 bytes would fail the size check in the windowless test.
    e.head.assign(f.data, f.data + std::min<int32_t>(f.size, 256));
    Add(std::move(e));
  }
  void OnAudioPayload(const ZelVSMediaFrame& f) override { Add({Entry::kAudio, f.size}); }
  void OnStreamStopped(short code) override { Add({Entry::kStopped, code}); }
  void OnPicture(const ZelVSPicture& p) override {
    Entry e{Entry::kPicture, static_cast<int64_t>(p.sequence)};
    e.picture = p;
    // The entry keeps the picture's numbers but not its pixels, so the pointer is cleared rather
    // than left for a test to read after the callback.
    e.picture.data = nullptr;
    Add(std::move(e));
  }

  // Returns a copy made under the lock, so a test can iterate over it while callbacks go on adding
  // entries.
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Adds each comparison as 0 or 1. The tests poll this from WaitUntil while the stream runs,
  // hence the lock.
  int count(Entry::Kind kind) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Entry& e : entries_) n += e.kind == kind;
    return n;
  }

 private:
  // The entry is built before the lock is taken, so the callback holds the mutex just for the
  // push.
  void Add(Entry e) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};
using Entry = RecordingMediaSink::Entry;

kit::platform::ComPtr<IZelVSMediaTap> TapOf(IUnknown* control) {
  IZelVSMediaTap* tap = nullptr;
  if (FAILED(control->QueryInterface(IID_IZelVSMediaTap, reinterpret_cast<void**>(&tap))))
    return {};
  // Attach takes over the reference that QueryInterface has already added; taking another one here
  // would keep the control alive after the test.
  return kit::platform::ComPtr<IZelVSMediaTap>::Attach(tap);
}

// Uses EXPECT, since a fatal ASSERT cannot stand in a function that returns a value. The counters
// start zeroed, so a failed call yields zeros next to the reported failure.
ZelVSStreamCounters CountersOf(IZelVSMediaTap* tap) {
  ZelVSStreamCounters counters{};
  EXPECT_EQ(tap->GetCounters(&counters), S_OK);
  return counters;
}

using MediaTap = LiveServerTest;

TEST_F(MediaTap, ReachedFromEveryInterfaceOfTheControlButNotThroughDispatch) {
  TestControl control;
  auto tap = TapOf(control.control.Get());
  ASSERT_TRUE(tap);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(
      control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
      S_OK);
  IZelVSMediaTap* again = nullptr;
  ASSERT_EQ(container->QueryInterface(IID_IZelVSMediaTap, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, tap.Get());
  // Back to the control: one identity, one reference count.
  IZelVSQTR* back = nullptr;
  ASSERT_EQ(tap->QueryInterface(IID_IZelVSQTR, reinterpret_cast<void**>(&back)), S_OK);
  // Comparing raw pointers works because COM hands out the same pointer for the same interface
  // here; a separate tap object with its own identity would not lead back to this control.
  EXPECT_EQ(back, control.control.Get());
  // Each successful QueryInterface above added a reference, and these raw pointers have no owner
  // to give it back.
  back->Release();
  again->Release();
  container->Release();

  // A local array, because LPOLESTR points to writable characters and a literal could not be
  // passed directly.
  OLECHAR name[] = u"AddSink";
  LPOLESTR names[] = {name};
  DISPID dispid = 0;
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), DISP_E_UNKNOWNNAME);

  // The switches' defaults, and only VARIANT_TRUE switches on.
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(tap->get_SoundOutput(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_EQ(tap->get_PictureConsumer(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  // VARIANT_TRUE is -1, so 1 is a different value: the call succeeds, yet the switch stays off.
  EXPECT_EQ(tap->put_PictureConsumer(1), S_OK);
  EXPECT_EQ(tap->get_PictureConsumer(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  EXPECT_EQ(tap->AddSink(nullptr), E_POINTER);
  EXPECT_EQ(tap->GetCounters(nullptr), E_POINTER);
}

// A gateway's control: no window, no sound, frames through a sink.
TEST_F(MediaTap, WindowlessControlHandsOutTheStreamAndDecodesNothing) {
  // The law and bit rate set here come back in the stream description below as zelAudioULaw and
  // zelAudioBitRate40k.
  options_.audio_law = 1;
  options_.audio_bit_rate = 3;
  options_.audio_payload_ms = 64;
  Start();
  TestControl control({}, {0, 0, 0, 0});
  auto tap = TapOf(control.control.Get());
  RecordingMediaSink sink;
  ASSERT_EQ(tap->AddSink(&sink), S_OK);
  // Adding the same sink twice is no error but has no second effect: the single RemoveSink further
  // down is enough, and the one after it returns S_FALSE.
  EXPECT_EQ(tap->AddSink(&sink), S_FALSE);
  // Switched off before Connect, so that the count of opened players can be expected to stay at
  // exactly zero.
  ASSERT_EQ(tap->put_SoundOutput(VARIANT_FALSE), S_OK);

  ASSERT_EQ(control.Connect(address()), S_OK)
      << ::testing::PrintToString(control.sink->ErrorCodes());
  // Twelve video frames have to span at least two key frames, which the check on keys below relies
  // on.
  ASSERT_TRUE(
      WaitUntil([&] { return sink.count(Entry::kVideo) >= 12 && sink.count(Entry::kAudio) >= 3; },
                milliseconds(5000)));
  // Disconnect comes before the entries and counters are read: the final stop must be in the list,
  // and the exact comparisons need numbers that no longer move.
  ASSERT_EQ(control->Disconnect(), S_OK);
  // The display thread, idle all along (nothing to show), stopped too.
  EXPECT_FALSE(control.impl().stream().HasThreads());
  const auto entries = sink.entries();

  // The description first, then the stream from its first key frame on,
  // each key frame starting with the configuration; the host's Disconnect
  // last.
  ASSERT_EQ(entries.front().kind, Entry::kStarted);
  const ZelVSStreamDescription& d = entries.front().description;
  EXPECT_EQ(d.width, 352);
  EXPECT_EQ(d.height, 288);
  EXPECT_EQ(d.audio_format, zelAudioULaw);
  EXPECT_EQ(d.audio_bit_rate, zelAudioBitRate40k);
  const std::vector<uint8_t>& config = entries.front().head;
  ASSERT_GE(config.size(), 4u);
  // The bytes 0, 0, 1 are the prefix of an MPEG-4 start code, so the configuration begins at a
  // code and not in the middle of one.
  EXPECT_EQ(config[0], 0);
  EXPECT_EQ(config[1], 0);
  EXPECT_EQ(config[2], 1);
  int videos = 0, keys = 0, audios = 0, starts = 0;
  for (const Entry& e : entries) {
    if (e.kind == Entry::kStarted) ++starts;
    if (e.kind == Entry::kAudio) ++audios;
    if (e.kind != Entry::kVideo) continue;
    // The increment runs for every video entry, while the check applies just to the first, when
    // the old value is 0.
    if (videos++ == 0) {
      EXPECT_TRUE(e.key);
    }
    if (!e.key) continue;
    ++keys;
    // Checked before std::equal, which reads config.size() bytes from head and would run past its
    // end if head were shorter.
    ASSERT_GE(e.head.size(), config.size());
    EXPECT_TRUE(std::equal(config.begin(), config.end(), e.head.begin()));
  }
  EXPECT_EQ(starts, 1);
  EXPECT_GE(keys, 2);
  EXPECT_EQ(entries.back().kind, Entry::kStopped);
  EXPECT_EQ(entries.back().value, 0);

  // Nothing decoded, drawn or played; every frame counted.
  const ZelVSStreamCounters counters = CountersOf(tap.Get());
  // Exact equality holds because the sink was added before Connect and the stream has ended: sink
  // and counters saw the same frames.
  EXPECT_EQ(counters.video_frames, static_cast<uint64_t>(videos));
  EXPECT_EQ(counters.key_frames, static_cast<uint64_t>(keys));
  EXPECT_EQ(counters.audio_payloads, static_cast<uint64_t>(audios));
  EXPECT_EQ(counters.stream_starts, 1u);
  EXPECT_EQ(counters.pictures_decoded, 0u);
  EXPECT_EQ(counters.decode_failed, 0u);
  EXPECT_EQ(counters.pictures_drawn, 0u);
  EXPECT_EQ(control.audio->opened, 0);
  EXPECT_TRUE(control.sink->ErrorCodes().empty());

  // A removed sink hears nothing of the next connection.
  EXPECT_EQ(tap->RemoveSink(&sink), S_OK);
  EXPECT_EQ(tap->RemoveSink(&sink), S_FALSE);
  ASSERT_EQ(control.Connect(address()), S_OK);
  // At least four frames beyond the first connection's total must arrive. This proves that the
  // second stream really ran, so the unchanged entry count below means the sink was left out and
  // not that nothing was sent.
  ASSERT_TRUE(
      WaitUntil([&] { return CountersOf(tap.Get()).video_frames > counters.video_frames + 3; },
                milliseconds(4000)));
  EXPECT_EQ(control->Disconnect(), S_OK);
  EXPECT_EQ(sink.entries().size(), entries.size());
}

// Reads a pixel from a bottom-up picture with three bytes each in the order blue, green, red, and
// returns it as 0x00RRGGBB, the form BarClass takes. For 352 x 288 with a stride of 1056, y = 0 is
// the last row in memory, at offset 287 x 1056 = 303072.
uint32_t DibPixel(const std::vector<uint8_t>& dib, const ZelVSPicture& p, int x, int y) {
  const uint8_t* px = dib.data() + static_cast<size_t>(p.height - 1 - y) * p.stride + x * 3;
  return (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
}

TEST_F(MediaTap, PictureConsumerGetsDecodedPicturesWithoutAWindow) {
  Start();
  TestControl control({}, {0, 0, 0, 0});
  auto tap = TapOf(control.control.Get());
  RecordingMediaSink sink;
  ASSERT_EQ(tap->AddSink(&sink), S_OK);
  ASSERT_EQ(tap->put_PictureConsumer(VARIANT_TRUE), S_OK);
  std::vector<uint8_t> buffer(LiveStream::kPictureBufferBytes);
  ZelVSPicture picture{};
  // Before any connection there is no picture at all, so even asking for one newer than 0 gives
  // S_FALSE.
  EXPECT_EQ(tap->GetPicture(0, buffer.data(), static_cast<int32_t>(buffer.size()), &picture),
            S_FALSE);

  ASSERT_EQ(control.Connect(address()), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kPicture) >= 3; }, milliseconds(4000)));
  ASSERT_EQ(tap->GetPicture(0, buffer.data(), static_cast<int32_t>(buffer.size()), &picture), S_OK);
  EXPECT_EQ(picture.data, buffer.data());
  EXPECT_EQ(picture.width, 352);
  EXPECT_EQ(picture.height, 288);
  EXPECT_EQ(picture.stride, 352 * 3);
  EXPECT_EQ(picture.size, picture.stride * picture.height);
  // Sequences start at 1 and three pictures were announced before the call, so the newest one is
  // number 3 or later.
  EXPECT_GE(picture.sequence, 3u);
  EXPECT_GE(BarColoursSeen(picture.width, picture.height,
                           [&](int x, int y) { return DibPixel(buffer, picture, x, y); }),
            6);

  // Only newer pictures; a short buffer says what it needs.
  const uint64_t seen = picture.sequence;
  ZelVSPicture newer{};
  // No sequence can exceed UINT64_MAX, so this asks for a picture that cannot exist, whatever the
  // stream delivers meanwhile.
  EXPECT_EQ(tap->GetPicture(UINT64_MAX, buffer.data(), static_cast<int32_t>(buffer.size()), &newer),
            S_FALSE);
  // Polled, because E_INVALIDARG for the 100-byte buffer can come only once a picture newer than
  // seen exists. The call still fills in the size and sequence, so a host can allocate the 1056 x
  // 288 = 304128 bytes and ask again.
  EXPECT_TRUE(
      WaitUntil([&] { return tap->GetPicture(seen, buffer.data(), 100, &newer) == E_INVALIDARG; },
                milliseconds(2000)));
  EXPECT_EQ(newer.size, picture.size);
  EXPECT_GT(newer.sequence, seen);
  EXPECT_EQ(tap->GetPicture(seen, nullptr, 0, &newer), E_POINTER);
  ASSERT_EQ(control->Disconnect(), S_OK);

  // The pictures' sequence counts up one by one.
  uint64_t last = 0;
  for (const Entry& e : sink.entries()) {
    if (e.kind != Entry::kPicture) continue;
    // Starting from last = 0, the first picture must be number 1; a gap or a repeat fails at the
    // entry where it occurs.
    EXPECT_EQ(e.picture.sequence, last + 1);
    last = e.picture.sequence;
  }
  EXPECT_EQ(CountersOf(tap.Get()).pictures_drawn, 0u);
}

// Threads of this process whose name ends with "/ROLE".
int ThreadsNamed(const std::string& role) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.size() > role.size() + 1 &&
        name.compare(name.size() - role.size() - 1, std::string::npos, "/" + role) == 0)
      ++n;
  }
  return n;
}

// A host that takes frames as they arrive and wants no pictures has no
// display thread; one that asks for pictures mid-stream gets them (its
// display thread starts then), and a host of the tick keeps the thread it
// always had.
TEST_F(MediaTap, DisplayThreadRunsOnlyWhilePicturesAreWanted) {
  Start();
  struct Case {
    ZelVSPacing pacing;
    int display_threads_before_pictures;
  };
  for (const Case c : {Case{zelPacingArrival, 0}, Case{zelPacingTick, 1}}) {
    SCOPED_TRACE(c.pacing);
    TestControl control({}, {0, 0, 0, 0});
    auto tap = TapOf(control.control.Get());
    RecordingMediaSink sink;
    ASSERT_EQ(tap->AddSink(&sink), S_OK);
    ASSERT_EQ(tap->put_SoundOutput(VARIANT_FALSE), S_OK);
    ASSERT_EQ(tap->put_Pacing(c.pacing), S_OK);
    ASSERT_EQ(control.Connect(address()), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kVideo) >= 5; }, milliseconds(4000)));
    EXPECT_EQ(ThreadsNamed("display"), c.display_threads_before_pictures);
    EXPECT_EQ(ThreadsNamed("fetch"), 1);
    ASSERT_EQ(tap->put_PictureConsumer(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kPicture) >= 2; }, milliseconds(4000)));
    EXPECT_EQ(ThreadsNamed("display"), 1);
    ASSERT_EQ(control->Disconnect(), S_OK);
    EXPECT_FALSE(control.impl().stream().HasThreads());
    EXPECT_EQ(ThreadsNamed("display"), 0);
  }
}

// The library starts a broken stream again, here at another size: the
// sinks see the old stream end and the new one start with its description.
TEST_F(MediaTap, RestartedStreamIsAnnouncedAgain) {
  options_.key_interval = 5;
  emulator::Server& server = Start();
  TestControl control({}, {0, 0, 0, 0});
  auto tap = TapOf(control.control.Get());
  RecordingMediaSink sink;
  ASSERT_EQ(tap->AddSink(&sink), S_OK);
  ASSERT_EQ(control.Connect(address()), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kVideo) >= 3; }, milliseconds(4000)));

  // Set before the fault breaks the stream, so that the one started afterwards has the new size:
  // the expected widths are 352, then 176.
  server.set_setting("video.resolution", "3");
  // The fault stays on until the stop has been seen and is then cleared, since a new stream could
  // not get going while its headers are still bad.
  server.UpdateFaults([](emulator::Faults& f) { f.bad_header_id = true; });
  ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kStopped) >= 1; }, milliseconds(3000)));
  server.UpdateFaults([](emulator::Faults& f) { f.bad_header_id = false; });
  ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kStarted) >= 2; }, milliseconds(5000)));
  ASSERT_EQ(control->Disconnect(), S_OK);

  // Frames are left out because their number depends on timing. The starts and stops are compared
  // as a whole list, so an extra start or stop during the fault would fail too.
  std::vector<std::pair<int, int64_t>> events;  // starts with their widths, stops with their codes
  for (const Entry& e : sink.entries()) {
    if (e.kind == Entry::kStarted) events.push_back({Entry::kStarted, e.description.width});
    if (e.kind == Entry::kStopped) events.push_back({Entry::kStopped, e.value});
  }
  // The broken stream ends with a non-zero code, while the host's own Disconnect ends the second
  // one with 0.
  const std::vector<std::pair<int, int64_t>> expected{{Entry::kStarted, 352},
                                                      {Entry::kStopped, 2050},
                                                      {Entry::kStarted, 176},
                                                      {Entry::kStopped, 0}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(CountersOf(tap.Get()).stream_starts, 2u);
}

// A sink stays in its callback for a while: RemoveSink waits for it, and the
// sink is never called again. From inside a callback RemoveSink is refused
// instead of waiting for itself.
TEST_F(MediaTap, RemoveSinkWaitsForARunningCallback) {
  Start();
  struct SlowSink : IZelVSMediaSink {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::atomic<HRESULT> removed_inside{S_OK};
    // A plain pointer without a reference, set before AddSink because the first callback already
    // uses it. The ComPtr in the test keeps the tap alive.
    IZelVSMediaTap* tap = nullptr;
    void OnVideoFrame(const ZelVSMediaFrame&) override {
      inside = true;
      // Only the first call tries to remove the sink. The refusal must leave it registered,
      // otherwise the wait for a second call would time out.
      if (++calls == 1) removed_inside = tap->RemoveSink(this);
      // Stays inside long enough for the test thread to catch the callback running and call
      // RemoveSink in the middle of it.
      std::this_thread::sleep_for(milliseconds(100));
      inside = false;
    }
  } slow;
  TestControl control({}, {0, 0, 0, 0});
  auto tap = TapOf(control.control.Get());
  slow.tap = tap.Get();
  ASSERT_EQ(tap->AddSink(&slow), S_OK);
  ASSERT_EQ(control.Connect(address()), S_OK);
  // Two calls mean the attempt from inside has finished and its result is stored; inside means a
  // callback is running right now.
  ASSERT_TRUE(WaitUntil([&] { return slow.calls >= 2 && slow.inside; }, milliseconds(4000)));
  EXPECT_EQ(tap->RemoveSink(&slow), S_OK);
  // The flag is cleared as the callback's last step, so finding it set here would mean RemoveSink
  // had returned too early.
  EXPECT_FALSE(slow.inside);
  const int calls = slow.calls;
  // Twice as long as one callback stays inside, so a call still on its way would show up in the
  // count.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(slow.calls, calls);
  EXPECT_EQ(slow.removed_inside, E_UNEXPECTED);
  EXPECT_EQ(control->Disconnect(), S_OK);
}

TEST_F(MediaTap, SoundOutputSwitchedOffClosesThePlayerAndOpensNoOther) {
  options_.audio_payload_ms = 64;
  Start();
  struct Counted {
    std::atomic<int> opened{0}, closed{0};
  };
  // Static because the local Player struct cannot use the function's automatic variables. The
  // counts are reset on the next line, since a static keeps its values if the test is repeated in
  // one process.
  static Counted counted;
  counted.opened = counted.closed = 0;
  struct Player : AudioOutput {
    // Closing is observed through the destructor: the player counts as closed once the control has
    // destroyed it.
    ~Player() override { ++counted.closed; }
    bool Open(int, int, int) override {
      ++counted.opened;
      return true;
    }
    bool Play(int, const void*, int, int) override { return true; }
  };
  ControlOptions control_options;
  control_options.make_audio_player = [] { return std::make_unique<Player>(); };
  TestControl control(control_options, {0, 0, 0, 0});
  auto tap = TapOf(control.control.Get());
  ASSERT_EQ(control.Connect(address()), S_OK);
  // Waits for an open player first, so that the switch has something to close.
  ASSERT_TRUE(WaitUntil([&] { return counted.opened == 1; }, milliseconds(4000)));
  ASSERT_EQ(tap->put_SoundOutput(VARIANT_FALSE), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return counted.closed == 1; }, milliseconds(4000)));
  const uint64_t payloads = CountersOf(tap.Get()).audio_payloads;
  // Payloads are still received and counted with the sound off. Three more of them give the
  // control three occasions to open another player, which opened == 1 then rules out.
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(tap.Get()).audio_payloads >= payloads + 3; },
                        milliseconds(4000)));
  EXPECT_EQ(counted.opened, 1);
  EXPECT_EQ(control->Disconnect(), S_OK);
}

// Drops on stand-in libraries: frames that do not decode, a library that
// throws, and a player that refuses blocks are all counted.
TEST(MediaCounters, DropsAreCounted) {
  static std::atomic<int> served{0};
  served = 0;
  StreamLibraries libraries = FakeLibraries();
  // Reports a frame as waiting at every call, so the control keeps fetching.
  libraries.get_frame_queue_size = [](OXC_Handle) { return 1; };
  libraries.get_audio_video_data = [](OXC_Handle, int* type, bool* key, int* width, int* height,
                                      int* rate, int* size, unsigned char* data, int) {
    // Calls go round in threes: 0 is video, 1 is audio, 2 throws, 3 is video again. Each kind of
    // drop thus keeps growing alongside the others.
    const int n = served++;
    if (n % 3 == 2) throw 42;  // what the library's own exceptions look like from here
    *type = n % 3 == 0 ? OXC_FrameVideo : OXC_FrameAudio;
    *key = true;
    *width = 352;
    *height = 288;
    *rate = *type == OXC_FrameAudio ? 8000 : 0;
    *size = 32;
    std::memset(data, 0, 32);
    return true;
  };
  libraries.decode_audio = [](const uint8_t*, int32_t, void*, int32_t, int32_t* pcm_length, int32_t,
                              int32_t) {
    *pcm_length = 256;
    // Decoding the sound succeeds with 256 bytes, so an audio payload gets as far as the player
    // and is dropped there, not earlier.
    return int32_t{1};
  };
  struct Refusing : AudioOutput {
    // Open succeeds so that blocks reach Play, whose refusal is what the counter records.
    bool Open(int, int, int) override { return true; }
    bool Play(int, const void*, int, int) override { return false; }
  };
  ControlOptions options;
  options.libraries = &libraries;
  options.make_audio_player = [] { return std::make_unique<Refusing>(); };
  TestControl control(options);
  auto tap = TapOf(control.control.Get());
  ASSERT_EQ(control.Connect("127.0.0.1"), S_OK);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto c = CountersOf(tap.Get());
        return c.decode_failed >= 3 && c.fetch_exceptions >= 3 && c.audio_refused >= 3;
      },
      milliseconds(4000)));
  EXPECT_EQ(control->Disconnect(), S_OK);
  // Read again after Disconnect, because the equality below could fail between two increments of a
  // running stream.
  const auto c = CountersOf(tap.Get());
  EXPECT_EQ(c.pictures_decoded, 0u);
  EXPECT_EQ(c.audio_refused, c.audio_payloads);
  // Not an equality: a received video frame need not have reached the decoder.
  EXPECT_GE(c.video_frames, c.decode_failed);
}

TEST(DropTrace, LimiterAdmitsAFewLinesASecondAndSumsTheRest) {
  DropTraceLimiter limiter;
  // Starts at a value no call should produce, so the zeros below prove that Admit writes it.
  uint64_t held = 99;
  for (int i = 0; i < DropTraceLimiter::kLinesPerWindow; ++i) {
    ASSERT_TRUE(limiter.Admit(1000 + i, 1, &held));
    EXPECT_EQ(held, 0u);
  }
  // The window's quota is used up by the loop, so this line is held back although the window that
  // began at 1000 is still running.
  EXPECT_FALSE(limiter.Admit(1500, 1, &held));
  // One call can stand for several drops: this one adds 40 to the 1 held back before, which makes
  // the 41 reported at 2000. The window ends at 2000, so 1999 still belongs to it.
  EXPECT_FALSE(limiter.Admit(1999, 40, &held));
  // The next second's first line carries the count of those held back.
  ASSERT_TRUE(limiter.Admit(2000, 1, &held));
  EXPECT_EQ(held, 41u);
  // The sum was handed over with the previous line, so it starts again from 0.
  ASSERT_TRUE(limiter.Admit(2001, 1, &held));
  EXPECT_EQ(held, 0u);
}

TEST(MediaConfiguration, EndsAtTheFirstVideoObjectPlane) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t size;
  };
  // The size is the offset of the start code that ends the headers. In the first case the plane's
  // 0, 0, 1, 0xB6 begins at byte 10. A group code (0xB3) ends them too, so the third case gives 5
  // and leaves the time code out. Without such an end the result is 0, not the full length, and a
  // code cut before its type byte must not be read past the buffer.
  const Case cases[] = {
      {"headers then a plane", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 8, 0, 0, 1, 0xB6, 0x10}, 10},
      {"a plane only", {0, 0, 1, 0xB6, 0x50}, 0},
      {"headers, then a group with its time code",
       {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB3, 0x12, 0, 0, 1, 0xB6},
       5},
      {"no plane", {0, 0, 1, 0xB0, 1, 0, 0, 1}, 0},
      {"start code cut at the end", {0, 0, 1, 0x20, 0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConfigurationSize(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.size);
  }
}

// A camera sending 90 frames a second (30 fps at three times real time).
// With arrival pacing every frame reaches the sinks as it comes and nothing
// waits in the library's queue; on the control's own tick one frame or
// payload is taken every 16 ms, so the rest piles up in the queue.
TEST_F(MediaTap, ArrivalPacingKeepsUpWithAStreamFasterThanTheTick) {
  options_.resolution = 6;  // QCIF: the simulated server encodes 90 pictures a second with ease
  options_.frame_rate = 30;
  options_.speed = 3;
  options_.key_interval = 30;
  Start();
  struct Run {
    ZelVSPacing pacing;
    double video_per_second = 0, items_per_second = 0;
    int backlog = 0;
    uint64_t queue_dropped = 0;
  };
  Run runs[] = {{zelPacingTick}, {zelPacingArrival}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.pacing);
    TestControl control({}, {0, 0, 0, 0});
    auto tap = TapOf(control.control.Get());
    RecordingMediaSink sink;
    ASSERT_EQ(tap->AddSink(&sink), S_OK);
    ASSERT_EQ(tap->put_SoundOutput(VARIANT_FALSE), S_OK);
    ASSERT_EQ(tap->put_Pacing(run.pacing), S_OK);
    ZelVSPacing pacing{};
    ASSERT_EQ(tap->get_Pacing(&pacing), S_OK);
    EXPECT_EQ(pacing, run.pacing);
    ASSERT_EQ(control.Connect(address()), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return sink.count(Entry::kVideo) >= 10; }, milliseconds(4000)));

    const auto begin = std::chrono::steady_clock::now();
    const int videos = sink.count(Entry::kVideo);
    const int items = videos + sink.count(Entry::kAudio);
    std::this_thread::sleep_for(milliseconds(2000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const int videos_after = sink.count(Entry::kVideo);
    const int items_after = videos_after + sink.count(Entry::kAudio);
    run.backlog = OXC_GetFrameQueueSize(control.impl().stream().server());
    run.video_per_second = (videos_after - videos) / seconds;
    run.items_per_second = (items_after - items) / seconds;
    run.queue_dropped = CountersOf(tap.Get()).queue_dropped;
    ASSERT_EQ(control->Disconnect(), S_OK);
    EXPECT_FALSE(control.impl().stream().HasThreads());
    EXPECT_EQ(sink.entries().back().kind, Entry::kStopped);
  }
  const Run& tick = runs[0];
  const Run& arrival = runs[1];
  // The tick's cap, one item per 16 ms, with a tick's slack at each end.
  EXPECT_LE(tick.items_per_second, 1000.0 / LiveStream::kTickPeriodMs + 1.5);
  EXPECT_GE(tick.backlog, 30) << "a 90 fps stream outruns the tick";
  EXPECT_GE(arrival.video_per_second, 80.0);
  EXPECT_LE(arrival.backlog, 5);
  EXPECT_EQ(arrival.queue_dropped, 0u);
}

// Invalid pacings are refused; a switch to the tick and back mid-stream
// keeps the stream going; the stop of a thread asleep in the library's wait
// is prompt.
TEST_F(MediaTap, PacingSwitchesMidStreamAndStopsPromptly) {
  Start();
  TestControl control({}, {0, 0, 0, 0});
  auto tap = TapOf(control.control.Get());
  EXPECT_EQ(tap->put_Pacing(static_cast<ZelVSPacing>(2)), E_INVALIDARG);
  EXPECT_EQ(tap->get_Pacing(nullptr), E_POINTER);
  ZelVSPacing pacing = zelPacingArrival;
  EXPECT_EQ(tap->get_Pacing(&pacing), S_OK);
  EXPECT_EQ(pacing, zelPacingTick);
  RecordingMediaSink sink;
  ASSERT_EQ(tap->AddSink(&sink), S_OK);
  ASSERT_EQ(tap->put_SoundOutput(VARIANT_FALSE), S_OK);
  ASSERT_EQ(tap->put_Pacing(zelPacingArrival), S_OK);
  ASSERT_EQ(control.Connect(address()), S_OK);
  for (ZelVSPacing next : {zelPacingTick, zelPacingArrival}) {
    const int seen = sink.count(Entry::kVideo);
    ASSERT_EQ(tap->put_Pacing(next), S_OK);
    ASSERT_TRUE(
        WaitUntil([&] { return sink.count(Entry::kVideo) >= seen + 5; }, milliseconds(3000)));
  }
  // The stream stopped by the device leaves the fetch thread asleep in the
  // library's wait (nothing arrives); Disconnect still ends it at once.
  server_->UpdateFaults([](emulator::Faults& f) { f.stall_stream = true; });
  std::this_thread::sleep_for(milliseconds(200));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(control->Disconnect(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(1000));
  EXPECT_FALSE(control.impl().stream().HasThreads());
  EXPECT_EQ(sink.count(Entry::kStarted), 1);
  EXPECT_EQ(sink.entries().back().kind, Entry::kStopped);
}

}  // namespace
}  // namespace vistrel::test
