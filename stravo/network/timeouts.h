#pragma once

namespace stravo {
// The waits of the stream library, in milliseconds. The defaults are the
// product's; tests shorten them on one object through SetTimeouts.
struct NetworkTimeouts {
  int reply_ms = 15000;                // a command-connection reply
  int idle_ms = 60000;                 // nothing received on the data stream
  int stream_description_ms = 180000;  // the stream description after the request
  int stream_error_pause_ms = 1000;    // pause after a corrupt stream, before reconnecting
  int beep_ms = 100;                   // each of the two warning beeps of a corrupt stream
};

}  // namespace stravo
