// The RS485 bridge and settings against the simulated server: the bytes a
// hexadecimal text becomes, the answers as text, the failure codes, the
// member checks, the persisted properties, and calls from the host's handler
// on the bridge's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "channels/hex_text.h"
#include "command_line_peer.h"
#include "fixture.h"
#include "loopback.h"
#include "peer.h"

namespace channels_test {
namespace {

using emulator::Channel;
using emulator::Kind;
using emulator::Record;
using Clock = std::chrono::steady_clock;

// One entry for each bytes record, in the order the server recorded them, so a test sees the
// exchanges as well as their content.
std::vector<std::string> received_bytes(const emulator::Server& server) {
  std::vector<std::string> out;
  for (const Record& r : server.records(Channel::rs485))
    if (r.kind == Kind::bytes) out.push_back(r.raw);
  return out;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The model ignores what was sent and gives the same answer each time. The text is captured by
// value, as the server uses it after this call has returned.
void set_answer(emulator::Server& server, std::string answer,
                std::chrono::milliseconds delay = 10ms) {
  emulator::Rs485Model model;
  model.answer = [answer](const std::string&) { return answer; };
  model.delay = delay;
  server.SetRs485Model(model);
}

TEST(Rs485Send, HexTextGoesOutAsBytesToTheReportedPortAndTheAnswerComesBackAsText) {
  emulator::Options options = ServerOptions();
  // Differs from the 4001 that the settings test reads from a default server, so the port check
  // below shows that the reported port was used.
  options.ports.rs485 = 4123;
  Device device(options);
  ASSERT_EQ(device.channels.rs485->Send(Text("01A2ff")), S_OK);
  ASSERT_TRUE(device.channels.control.WaitForRs485(1));
  // Pairs of digits become bytes: "01", "A2", "ff" give three. The explicit length keeps the
  // comparison on exactly these.
  EXPECT_EQ(received_bytes(device.server),
            (std::vector<std::string>{std::string("\x01\xA2\xFF", 3)}));
  // The simulated device answers each byte inverted.
  EXPECT_EQ(device.channels.control.rs485(), (std::vector<std::string>{"fe5d00\r\n"}));
  EXPECT_TRUE(device.channels.control.reserved_always_empty());
  EXPECT_TRUE(device.server.WaitForLine(Channel::command, "rs485 show port", 1s));
  for (const Record& r : device.server.records(Channel::rs485)) EXPECT_EQ(r.port, 4123);
  EXPECT_TRUE(device.channels.state().rs485.IsOpen());
  EXPECT_EQ(device.channels.rs485->Close(), S_OK);
  EXPECT_FALSE(device.channels.state().rs485.IsOpen());
  EXPECT_TRUE(device.channels.control.codes().empty());
}

TEST(Rs485Send, AnAnswerEndedByTheServerIsReportedWhole) {
  struct Case {
    std::string answer;
    std::string reported;
  } cases[] = {
      {std::string("\x0A\xFF", 2), "0aff\r\n"},
      {"", "\r\n"},
      {std::string(2048, '\x5a'), repeated("5a", 2048) + "\r\n"},
  };
  for (const Case& c : cases) {
    Device device;
    set_answer(device.server, c.answer);
    ASSERT_EQ(device.channels.rs485->Send(Text("00")), S_OK);
    ASSERT_TRUE(device.channels.control.WaitForRs485(1)) << c.answer.size();
    EXPECT_EQ(device.channels.control.rs485(), (std::vector<std::string>{c.reported}))
        << c.answer.size();
  }
}

TEST(Rs485Send, AnAnswerOverTheBufferIsDropped) {
  Device device;
  set_answer(device.server, std::string(2049, '\x01'));
  ASSERT_EQ(device.channels.rs485->Send(Text("00")), S_OK);
  // The wait has to run out in full to show that no report comes. Close then must not deliver the
  // oversized answer late, although it does report a pending one that fits.
  EXPECT_FALSE(device.channels.control.WaitForRs485(1, 500ms));
  EXPECT_EQ(device.channels.rs485->Close(), S_OK);
  EXPECT_TRUE(device.channels.control.rs485().empty());
}

TEST(Rs485Send, TextChecks) {
  struct Case {
    const char* name;
    std::string text;
    bool null;
    HRESULT hr;
    std::vector<short> codes;
    bool connects;
  } cases[] = {
      {"not hexadecimal", "0G", false, E_FAIL, {1026}, false},
      {"257 characters", std::string(257, 'a'), false, E_FAIL, {1026}, false},
      {"null", "", true, E_POINTER, {1026}, false},
      {"one character", "1", false, E_FAIL, {4614}, true},
      {"empty", "", false, E_FAIL, {4614}, true},
      {"odd length ignores the last", "01G", false, S_OK, {}, true},
      {"256 characters", std::string(256, 'F'), false, S_OK, {}, true},
  };
  for (const Case& c : cases) {
    // A new device for each case keeps codes and records of one case out of the next.
    Device device;
    Text text(c.text);
    EXPECT_EQ(device.channels.rs485->Send(c.null ? nullptr : static_cast<BSTR>(text)), c.hr)
        << c.name;
    EXPECT_EQ(device.channels.control.codes(), c.codes) << c.name;
    // The bridge is reached from the channel's own thread: wait for it where
    // it must come, give it a moment where it must not.
    const auto on_bridge = [](const Record& r) { return r.channel == Channel::rs485; };
    if (c.connects) {
      EXPECT_TRUE(device.server.WaitFor(on_bridge, 5s).has_value()) << c.name;
    } else {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(device.server.records(Channel::rs485).empty()) << c.name;
    }
  }
}

TEST(Rs485Send, BytesConvertInPairs) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(vistrel::channels::BytesFromHex("01A2ff", bytes));
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0x01, 0xA2, 0xFF}));
  // The vector still holds three bytes from the call before; the result of one byte shows that the
  // content is replaced, not appended to. The unpaired "c" is dropped.
  EXPECT_TRUE(vistrel::channels::BytesFromHex("aBc", bytes));
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0xAB}));
  EXPECT_FALSE(vistrel::channels::BytesFromHex("0 ", bytes));
  // The length is passed because the data begins with a zero byte. 0x80 checks that a byte with
  // its top bit set still gives just two digits.
  EXPECT_EQ(vistrel::channels::HexFromBytes("\x00\x7f\x80", 3), "007f80");
}

TEST(Rs485Send, NeedsAConnectedControl) {
  Device device;
  device.channels.control.connected = false;
  EXPECT_EQ(device.channels.rs485->Send(Text("0G")), E_FAIL);  // connection checked before the text
  // A single code proves that the call ended at the connection check; the bad text would have
  // added 1026.
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{2050}));
}

TEST(Rs485Send, FailuresBeforeTheBridgeReportTheirCodes) {
  {  // the server refuses "rs485 show port"
    emulator::Options options = ServerOptions();
    options.faults.fail_answers = true;
    Device device(options);
    // When the port can't be learned, two codes come in order: the cause first, here 4611, then
    // 4615. The case without any server follows the same pattern with 4608.
    EXPECT_EQ(device.channels.rs485->Send(Text("01")), E_FAIL);
    EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{4611, 4615}));
  }
  {  // nothing listens on the bridge port
    kit::test::CommandLinePeer commands;
    // The port query succeeds here, so the failure is the bridge connect itself: 4612 alone,
    // without the 4615 of the other two cases.
    commands.Answer("4999\r\r\n");
    Channels channels(commands.Address());
    EXPECT_EQ(channels.rs485->Send(Text("01")), E_FAIL);
    EXPECT_EQ(channels.control.codes(), (std::vector<short>{4612}));
    EXPECT_FALSE(channels.state().rs485.IsOpen());
  }
  {  // no server at all
    Channels channels(kit::test::unique_loopback_address());
    EXPECT_EQ(channels.rs485->Send(Text("01")), E_FAIL);
    EXPECT_EQ(channels.control.codes(), (std::vector<short>{4608, 4615}));
  }
}

// A command line that reports bridge port 4555 and a bridge there that
// takes the bytes, answers part of it and keeps the connection.
struct PendingBridge {
  // The member order matters. `answered` comes first so that it outlives the bridge threads that
  // write it, and `commands` precedes `bridge` and `channels`, which take its address. The comma
  // expression queues the port answer before the channels exist, so no Send can ask too early. On
  // destruction the channels go first, while the bridge is still there.
  explicit PendingBridge(std::string partial)
      : bridge(commands.Address(), 4555,
               [this, partial](PeerSocket& socket) {
                 socket.ReadOnce();
                 socket.Send(partial);
                 answered = true;
                 // Keeping the connection open is what leaves the answer pending; returning would
                 // make the peer shut it down and so complete the answer.
                 socket.WaitForClose(5000);
               }),
        channels((commands.Answer("4555\r\r\n"), commands.Address())) {}
  // Until the part of the answer is on its way to the client (at most 5 s).
  bool WaitAnswered() const {
    const Clock::time_point deadline = Clock::now() + 5s;
    while (!answered && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return answered;
  }
  std::atomic<bool> answered{false};
  kit::test::CommandLinePeer commands;
  Peer bridge;
  Channels channels;
};

TEST(Rs485Close, ReportsWhatArrivedOfAPendingAnswer) {
  PendingBridge device("\x12\x34");
  ASSERT_EQ(device.channels.rs485->Send(Text("AA")), S_OK);
  ASSERT_TRUE(device.WaitAnswered());
  // `answered` only says that the bytes were sent. The pause lets the client receive them, so the
  // empty report list below means "held back" and not "not yet here".
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(device.channels.control.rs485().empty());
  EXPECT_EQ(device.channels.rs485->Close(), S_OK);
  // Checked without a wait: the report must have been made by the time Close returns.
  EXPECT_EQ(device.channels.control.rs485(), (std::vector<std::string>{"1234\r\n"}));
}

TEST(Rs485Close, TheNextSendReportsThePreviousAnswerFirst) {
  PendingBridge device("\x01");
  ASSERT_EQ(device.channels.rs485->Send(Text("AA")), S_OK);
  ASSERT_TRUE(device.WaitAnswered());
  ASSERT_EQ(device.channels.rs485->Send(Text("BB")), S_OK);
  // Only the first answer is listed, as the second exchange is still held open by the bridge. It
  // is there as soon as Send returns, so the old exchange is finished within that call.
  EXPECT_EQ(device.channels.control.rs485(), (std::vector<std::string>{"01\r\n"}));
  EXPECT_TRUE(device.bridge.WaitForConnections(2));
  // Each Send asks for the port again instead of reusing the earlier answer.
  EXPECT_EQ(device.commands.Commands(),
            (std::vector<std::string>{"rs485 show port", "rs485 show port"}));
}

TEST(Rs485Close, WorksUnconnectedAndWithoutABridge) {
  Device device;
  device.channels.control.connected = false;
  // Unlike Send, Close does not demand a connected control, so cleaning up succeeds in any state
  // and reports no code.
  EXPECT_EQ(device.channels.rs485->Close(), S_OK);
  EXPECT_TRUE(device.channels.control.codes().empty());
}

// ---- settings and the object's own texts ------------------------------------

TEST(Rs485Settings, CommandsReachTheServerAndRangesAreChecked) {
  Device device;
  auto* rs485 = device.channels.rs485;
  ASSERT_EQ(rs485->put_BaudRate(zelRS485BaudRate115200), S_OK);
  // The server keeps the rate as the text "8", not as the number of bauds; 9 is already refused
  // below.
  EXPECT_EQ(device.server.setting("rs485.baud"), "8");
  ZelVSRS485BaudRate baud{};
  ASSERT_EQ(rs485->get_BaudRate(&baud), S_OK);
  EXPECT_EQ(baud, zelRS485BaudRate115200);
  ASSERT_EQ(rs485->put_RecvTimeout(750), S_OK);
  short value = 0;
  ASSERT_EQ(rs485->get_RecvTimeout(&value), S_OK);
  EXPECT_EQ(value, 750);
  ASSERT_EQ(rs485->get_TCPPort(&value), S_OK);
  EXPECT_EQ(value, 4001);
  EXPECT_TRUE(device.channels.control.codes().empty());

  // The result differs by member: a bad rate or timeout gives E_POINTER, a bad port E_FAIL. The
  // code reported to the control is 1026 for all seven calls.
  EXPECT_EQ(rs485->put_BaudRate(static_cast<ZelVSRS485BaudRate>(9)), E_POINTER);
  EXPECT_EQ(rs485->put_BaudRate(static_cast<ZelVSRS485BaudRate>(-1)), E_POINTER);
  EXPECT_EQ(rs485->put_TCPPort(0), E_FAIL);
  EXPECT_EQ(rs485->put_RecvTimeout(-1), E_POINTER);
  EXPECT_EQ(rs485->get_BaudRate(nullptr), E_POINTER);
  EXPECT_EQ(rs485->get_TCPPort(nullptr), E_POINTER);
  EXPECT_EQ(rs485->get_RecvTimeout(nullptr), E_POINTER);
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>(7, 1026)));
}

TEST(Rs485Settings, OwnTextsLastUntilTheNextRefresh) {
  Device device;
  auto* rs485 = device.channels.rs485;
  // 33 characters are one more than the address may hold. A null here gives E_FAIL, not the
  // E_POINTER of the numeric settings.
  EXPECT_EQ(rs485->put_IPAddr(Text(std::string(33, '1'))), E_FAIL);
  EXPECT_EQ(rs485->put_IPAddr(nullptr), E_FAIL);
  BSTR out = nullptr;
  EXPECT_EQ(rs485->get_UserName(nullptr), E_FAIL);
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{1026, 1026, 1026}));

  ASSERT_EQ(rs485->put_IPAddr(Text("10.1.2.3")), S_OK);
  ASSERT_EQ(rs485->put_UserName(Text("operator")), S_OK);
  ASSERT_EQ(rs485->get_IPAddr(&out), S_OK);
  EXPECT_EQ(TakeText(out), "10.1.2.3");
  ASSERT_EQ(rs485->get_UserName(&out), S_OK);
  EXPECT_EQ(TakeText(out), "operator");
  // A refresh copies the control's credentials over them.
  ASSERT_EQ(rs485->Close(), S_OK);
  ASSERT_EQ(rs485->get_IPAddr(&out), S_OK);
  EXPECT_EQ(TakeText(out), device.address());
  ASSERT_EQ(rs485->get_Password(&out), S_OK);
  EXPECT_EQ(TakeText(out), "admin");

  // The texts belong to the object, yet reading and writing them still needs a connected control.
  // Saving them does not, as the persistence tests show.
  device.channels.control.connected = false;
  device.channels.control.clear_codes();
  EXPECT_EQ(rs485->get_IPAddr(&out), E_FAIL);
  EXPECT_EQ(rs485->put_Password(Text("x")), E_FAIL);
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{2050, 2050}));
}

// ---- persistence -----------------------------------------------------------

std::string StreamBytes(IStream* stream) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  // Save leaves the position behind the last byte written, so reading has to start over from the
  // beginning.
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
  return bytes;
}

// Builds the expected stored form of one text: the mark 08 00, a four-byte little-endian size that
// counts the terminator, the UTF-16 units low byte first, and a zero unit. For u"op" the size is
// (2 + 1) * 2 = 6, so the whole takes 2 + 4 + 6 = 12 bytes.
std::string Stored(const std::u16string& text) {
  std::string out = std::string("\x08\x00", 2);
  const uint32_t size = static_cast<uint32_t>((text.size() + 1) * 2);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(size >> (8 * i));
  for (char16_t c : text)
    out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out + std::string("\0\0", 2);
}

TEST(Rs485Persistence, SavesAddressAndUserButNeverThePassword) {
  Device device;
  IPersistStreamInit* persist = nullptr;
  ASSERT_EQ(device.channels.rs485->QueryInterface(IID_IPersistStreamInit,
                                                  reinterpret_cast<void**>(&persist)),
            S_OK);
  // S_FALSE means nothing to save. The puts below turn it to S_OK, and the save with its second
  // argument set turns it back.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ASSERT_EQ(device.channels.rs485->put_IPAddr(Text("10.0.0.9")), S_OK);
  ASSERT_EQ(device.channels.rs485->put_UserName(Text("op")), S_OK);
  ASSERT_EQ(device.channels.rs485->put_Password(Text("hidden")), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  IStream* stream = nullptr;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, &stream), S_OK);
  ASSERT_EQ(persist->Save(stream, 1), S_OK);
  const std::string expected =
      std::string("\x00\x03\x00\x00", 4) + Stored(u"10.0.0.9") + Stored(u"op") + Stored(u"");
  EXPECT_EQ(StreamBytes(stream), expected);
  ULARGE_INTEGER size{};
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, expected.size());
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  stream->Release();
  persist->Release();
}

TEST(Rs485Persistence, SavesTheObjectsOwnTextsWhileTheControlIsOffline) {
  // A host saving its document with the control offline keeps the settings;
  // a refused save would fail the host's whole save.
  Device device;
  IPersistStreamInit* persist = nullptr;
  ASSERT_EQ(device.channels.rs485->QueryInterface(IID_IPersistStreamInit,
                                                  reinterpret_cast<void**>(&persist)),
            S_OK);
  ASSERT_EQ(device.channels.rs485->put_IPAddr(Text("10.0.0.9")), S_OK);
  ASSERT_EQ(device.channels.rs485->put_UserName(Text("op")), S_OK);
  // Taken offline only after the puts, which would fail without a connection. Clearing the codes
  // makes the check below speak for Save alone.
  device.channels.control.connected = false;
  device.channels.control.clear_codes();

  IStream* stream = nullptr;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, &stream), S_OK);
  ASSERT_EQ(persist->Save(stream, 1), S_OK);
  EXPECT_EQ(StreamBytes(stream),
            std::string("\x00\x03\x00\x00", 4) + Stored(u"10.0.0.9") + Stored(u"op") + Stored(u""));
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  EXPECT_TRUE(device.channels.control.codes().empty());
  stream->Release();
  persist->Release();
}

TEST(Rs485Persistence, LoadGoesThroughThePutsAndSkipsAStoredPassword) {
  Device device;
  IPersistStreamInit* persist = nullptr;
  ASSERT_EQ(device.channels.rs485->QueryInterface(IID_IPersistStreamInit,
                                                  reinterpret_cast<void**>(&persist)),
            S_OK);
  // A value of its own shows whether Load touches the password: it must still read "kept"
  // afterwards, neither emptied nor replaced by the stored one.
  ASSERT_EQ(device.channels.rs485->put_Password(Text("kept")), S_OK);
  const std::string saved = std::string("\x00\x03\x00\x00", 4) + Stored(u"10.0.0.7") +
                            Stored(u"viewer") + Stored(u"leaked");
  IStream* stream = nullptr;
  ASSERT_EQ(CreateMemoryStream(saved.data(), static_cast<ULONG>(saved.size()), &stream), S_OK);
  ASSERT_EQ(persist->Load(stream), S_OK);
  BSTR out = nullptr;
  ASSERT_EQ(device.channels.rs485->get_IPAddr(&out), S_OK);
  EXPECT_EQ(TakeText(out), "10.0.0.7");
  ASSERT_EQ(device.channels.rs485->get_UserName(&out), S_OK);
  EXPECT_EQ(TakeText(out), "viewer");
  ASSERT_EQ(device.channels.rs485->get_Password(&out), S_OK);
  EXPECT_EQ(TakeText(out), "kept");
  // Both the earlier put and the loading itself go through the puts, so the object counts as
  // unchanged only if Load resets the mark at its end.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  stream->Release();

  struct Case {
    const char* name;
    std::string bytes;
    bool connected;
  } refused[] = {
      {"newer version",
       std::string("\x01\x03\x00\x00", 4) + Stored(u"1") + Stored(u"2") + Stored(u""), true},
      {"cut short", std::string("\x00\x03\x00\x00", 4) + Stored(u"1").substr(0, 5), true},
      {"not a text", std::string("\x00\x03\x00\x00\x02\x00\x05\x00", 8), true},
      {"address too long",
       std::string("\x00\x03\x00\x00", 4) + Stored(std::u16string(33, u'1')) + Stored(u"") +
           Stored(u""),
       true},
      {"control not connected", saved, false},
  };
  for (const Case& c : refused) {
    device.channels.control.connected = c.connected;
    ASSERT_EQ(CreateMemoryStream(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &stream),
              S_OK);
    EXPECT_EQ(persist->Load(stream), E_FAIL) << c.name;
    stream->Release();
  }
  persist->Release();
}

// ---- the host's handler runs on the bridge's own thread ---------------------

TEST(Rs485Reentry, CloseFromTheHandlerDoesNotWaitForItself) {
  Device device;
  // Written on the bridge's thread and read on the test's, hence atomic; it holds the raw tick
  // count of the duration.
  std::atomic<Clock::rep> took{0};
  device.channels.control.OnRs485([&](const std::string&) {
    const Clock::time_point start = Clock::now();
    // The handler runs on the very thread that a Close would normally wait for, so waiting here
    // could not end by itself. The time limit below catches even a bounded wait.
    EXPECT_EQ(device.channels.rs485->Close(), S_OK);
    took = (Clock::now() - start).count();
  });
  ASSERT_EQ(device.channels.rs485->Send(Text("01")), S_OK);
  ASSERT_TRUE(device.channels.control.WaitForHandled(1));
  EXPECT_LT(Clock::duration(took.load()), 1s);
  EXPECT_FALSE(device.channels.state().rs485.IsOpen());
}

TEST(Rs485Reentry, SendFromTheHandlerStartsTheNextExchange) {
  Device device;
  std::atomic<Clock::rep> took{0};
  std::atomic<int> calls{0};
  device.channels.control.OnRs485([&](const std::string&) {
    // Only the first answer sends again. Without this the answer to "0F" would start another
    // exchange, and so on without end.
    if (++calls != 1) return;
    const Clock::time_point start = Clock::now();
    // Send has to finish the previous exchange first, and that exchange is the one whose handler
    // is running, so it must not wait for this thread either.
    EXPECT_EQ(device.channels.rs485->Send(Text("0F")), S_OK);
    took = (Clock::now() - start).count();
  });
  ASSERT_EQ(device.channels.rs485->Send(Text("01")), S_OK);
  ASSERT_TRUE(device.channels.control.WaitForHandled(2));
  // The inverted bytes tell the exchanges apart: 01 comes back as fe, and 0F, sent from the
  // handler, as f0.
  EXPECT_EQ(device.channels.control.rs485(), (std::vector<std::string>{"fe\r\n", "f0\r\n"}));
  EXPECT_LT(Clock::duration(took.load()), 1s);
  EXPECT_EQ(received_bytes(device.server), (std::vector<std::string>{"\x01", "\x0F"}));
}

}  // namespace
}  // namespace channels_test
