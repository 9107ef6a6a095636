#pragma once
// The AVI 1.0 writer behind the AVIFile functions. Layout:
//
//   0     RIFF size "AVI "
//   12    LIST size "hdrl"  avih, one LIST "strl" (strh strf strn) per stream
//         JUNK up to kMoviList, so that streams can be added after data
//   2036  LIST size "movi"  chunks from 2048 on
//   ...   idx1 (when the file is finished)
//
// Chunks are gathered in memory and written at least once a second; after
// each such write the header block (everything before the first chunk) is
// rewritten with sizes and counts that cover exactly what is on disk.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avifile/avi_file.h"

namespace kit::platform {

class AviWriter {
 public:
  static constexpr std::uint32_t kMoviList = 2036;  // offset of LIST "movi"
  static constexpr std::uint32_t kFirstChunk = kMoviList + 12;
  static constexpr std::size_t kPendingLimit = 1 << 20;  // bytes gathered before a write
  static constexpr std::chrono::milliseconds kSyncInterval{1000};
  // RIFF sizes and index offsets are 32-bit; players that read them as
  // signed stop at 2 GiB, so the file does too: a write that would pass the
  // limit fails and the file stays whole.
  static constexpr std::uint64_t kSizeLimit = 0x7FFFFFFF;

  // Creates or truncates the file and writes an empty AVI into it.
  static std::unique_ptr<AviWriter> create(const char* path, AviResult* result);
  ~AviWriter();  // finishes the file if finish() was not called

  AviResult add_stream(const AVISTREAMINFOA& info, int* index);
  AviResult set_format(int stream, std::int32_t position, const void* format, std::int32_t size);
  AviResult write(int stream, std::int32_t start, std::int32_t samples, const void* data,
                  std::int32_t size, std::uint32_t flags, std::int32_t* samples_written,
                  std::int32_t* bytes_written);
  AviResult flush(bool force);
  // Test seam: a smaller size limit.
  void set_size_limit(std::uint64_t bytes) { size_limit_ = bytes; }
  // Writes the index and the final headers, and closes the file.
  AviResult finish();

 private:
  struct Stream {
    AVISTREAMINFOA info;
    std::vector<std::uint8_t> format;
    std::uint32_t chunk_id;
    std::uint32_t block;  // bytes per sample position, 0: one chunk per sample
  };
  struct IndexEntry {
    std::uint32_t chunk_id, flags, offset, size;
  };

  explicit AviWriter(int fd);
  void append_chunk(std::uint32_t chunk_id, const void* data, std::uint32_t size,
                    std::uint32_t flags);
  std::vector<std::uint8_t> header_block(std::uint64_t file_end, bool indexed) const;
  std::size_t header_bytes() const;
  bool fits(std::uint64_t chunks, std::uint32_t payload) const;
  AviResult write_at(std::uint64_t offset, const void* data, std::size_t size);
  AviResult sync();

  int fd_;
  std::vector<Stream> streams_;
  std::vector<IndexEntry> index_;
  std::vector<std::uint8_t> pending_;     // chunks not yet on disk
  std::uint64_t disk_end_ = kFirstChunk;  // end of the chunks on disk
  std::uint32_t max_chunk_ = 0;
  std::uint64_t size_limit_ = kSizeLimit;
  bool headers_changed_ = false;
  bool failed_ = false;
  std::chrono::steady_clock::time_point last_sync_;
};

}  // namespace kit::platform
