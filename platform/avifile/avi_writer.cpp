/*
 * Builds an AVI file by appending chunks to a memory buffer and writing them out in batches, with
 * the headers rewritten in place at offset 0 each time. write() queues chunks through
 * append_chunk(), which also records their index entries; flush() decides when sync() runs.
 * Padding in the header area keeps the first chunk at a fixed offset, so headers can grow without
 * moving data. finish() appends the index and closes the file. After a failed flush the writer
 * refuses further writes and finish() only closes the descriptor.
 */
#include "avifile/avi_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kit::platform {
namespace {

constexpr std::uint32_t kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr std::uint32_t kList = mmioFOURCC('L', 'I', 'S', 'T');
constexpr std::uint32_t kAviForm = mmioFOURCC('A', 'V', 'I', ' ');
constexpr std::uint32_t kHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr std::uint32_t kAvih = mmioFOURCC('a', 'v', 'i', 'h');
constexpr std::uint32_t kStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr std::uint32_t kStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr std::uint32_t kStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr std::uint32_t kStrn = mmioFOURCC('s', 't', 'r', 'n');
constexpr std::uint32_t kJunk = mmioFOURCC('J', 'U', 'N', 'K');
constexpr std::uint32_t kMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr std::uint32_t kIdx1 = mmioFOURCC('i', 'd', 'x', '1');

constexpr std::uint32_t kAvihSize = 56;
constexpr std::uint32_t kStrhSize = 56;
constexpr std::uint32_t kAvifHasIndex = 0x00000010;
constexpr std::uint32_t kIndexEntrySize = 16;

// RIFF chunks start at even offsets: a 5-byte payload takes 6 bytes and a 4-byte one takes 4. The
// size field still says 5.
constexpr std::uint32_t padded(std::uint32_t size) { return size + (size & 1); }

// Little-endian serialisation into a growing byte vector.
class Bytes {
 public:
  explicit Bytes(std::vector<std::uint8_t>& out) : out_(out) {}
  void u16(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  // Tests the length of the whole vector, which gives the right answer only while each chunk
  // begins at an even offset.
  void pad() {
    if (out_.size() & 1) out_.push_back(0);
  }
  std::size_t size() const { return out_.size(); }
  void patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Opens a chunk (or a LIST when form is set) and returns where its size
  // goes; close() fills the size in.
  std::size_t open(std::uint32_t id, std::uint32_t form = 0) {
    u32(id);
    const std::size_t at = size();
    u32(0);
    if (form) u32(form);
    return at;
  }
  // Counts what follows the size field, including a LIST's form type, and does so before padding.
  // With the id at offset 0, at is 4; after 5 payload bytes size() is 13, so 13 - 4 - 4 = 5 is
  // stored and one pad byte is added.
  void close(std::size_t at) {
    patch32(at, static_cast<std::uint32_t>(size() - at - 4));
    pad();
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Gives "01wb" for an audio stream at index 1 and "00dc" for a video stream at index 0. Two digits
// are enough because add_stream() stops at 100 streams.
std::uint32_t chunk_id_for(std::size_t index, std::uint32_t type) {
  const char tens = static_cast<char>('0' + index / 10);
  const char ones = static_cast<char>('0' + index % 10);
  if (type == streamtypeAUDIO) return mmioFOURCC(tens, ones, 'w', 'b');
  return mmioFOURCC(tens, ones, 'd', 'c');
}

// The bound matters when all 64 characters are used and there is no terminator; header_block()
// writes its own.
std::size_t name_length(const AVISTREAMINFOA& info) {
  return strnlen(info.szName, sizeof info.szName);
}

// Must match what header_block() writes for a stream: the LIST header with its form, then strh,
// strf and strn with 8 bytes of chunk header each. A 40-byte format and an empty name give 12 + 8
// + 56 + 8 + 40 + 8 + 2 = 134.
std::uint32_t strl_bytes(const AVISTREAMINFOA& info, std::size_t format_size) {
  return 12 + 8 + kStrhSize + 8 + padded(static_cast<std::uint32_t>(format_size)) + 8 +
         padded(static_cast<std::uint32_t>(name_length(info) + 1));
}

}  // namespace

AviWriter::AviWriter(int fd) : fd_(fd), last_sync_(std::chrono::steady_clock::now()) {
  // The extra 64 KiB lets a chunk that crosses the flush limit fit without a reallocation, up to
  // that size.
  pending_.reserve(kPendingLimit + 65536);
}

std::unique_ptr<AviWriter> AviWriter::create(const char* path, AviResult* result) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *result = AVIERR_FILEOPEN;
    return nullptr;
  }
  // The first sync writes headers for a file without streams, so the file has a valid start before
  // anything is added.
  std::unique_ptr<AviWriter> writer(new AviWriter(fd));
  *result = writer->sync();
  if (*result != AVIERR_OK) {
    writer->failed_ = true;  // nothing worth finishing
    return nullptr;
  }
  return writer;
}

AviWriter::~AviWriter() {
  if (fd_ >= 0) finish();
}

// The RIFF header, the hdrl list header and avih take 88 bytes before any stream. The JUNK chunk
// header is not included, which is why callers add 8.
std::size_t AviWriter::header_bytes() const {
  std::size_t total = 12 + 12 + 8 + kAvihSize;
  for (const Stream& s : streams_) total += strl_bytes(s.info, s.format.size());
  return total;
}

AviResult AviWriter::add_stream(const AVISTREAMINFOA& info, int* index) {
  if (streams_.size() >= 100) return AVIERR_UNSUPPORTED;
  // The last member is the block size. Zero makes write() treat each chunk as one sample;
  // otherwise lengths are counted in blocks.
  Stream stream{info, {}, chunk_id_for(streams_.size(), info.fccType), info.dwSampleSize};
  stream.info.dwLength = 0;
  // Room for the stream's headers (and a format of up to 64 bytes) must be
  // left before the first chunk.
  if (header_bytes() + strl_bytes(stream.info, 64) + 8 > kMoviList) return AVIERR_UNSUPPORTED;
  streams_.push_back(stream);
  *index = static_cast<int>(streams_.size() - 1);
  headers_changed_ = true;
  return flush(true);
}

AviResult AviWriter::set_format(int index, std::int32_t position, const void* format,
                                std::int32_t size) {
  Stream& stream = streams_[index];
  if (format == nullptr || size <= 0) return AVIERR_BADPARAM;
  if (position != static_cast<std::int32_t>(stream.info.dwStart)) return AVIERR_UNSUPPORTED;
  // Takes the old format out of the total and puts the new one in, since add_stream() could only
  // assume a size.
  const std::size_t grown = header_bytes() - stream.format.size() + static_cast<std::size_t>(size);
  if (grown + 8 > kMoviList) return AVIERR_UNSUPPORTED;
  const auto* bytes = static_cast<const std::uint8_t*>(format);
  stream.format.assign(bytes, bytes + size);
  // The alignment sits in bytes 12 and 13, so at least 14 bytes are needed. Bytes 04 00 give a
  // block of 4, and a 4096-byte write then advances the stream by 1024. Zero keeps the earlier
  // block size.
  if (stream.info.fccType == streamtypeAUDIO && size >= 14) {
    // An audio position is one block of the wave format (nBlockAlign).
    const std::uint32_t block_align = bytes[12] | bytes[13] << 8;
    if (block_align > 0) stream.block = block_align;
  }
  headers_changed_ = true;
  return flush(true);
}

void AviWriter::append_chunk(std::uint32_t chunk_id, const void* data, std::uint32_t size,
                             std::uint32_t flags) {
  // The offset the chunk will have on disk once everything queued before it is written.
  const std::uint64_t at = disk_end_ + pending_.size();
  // Index offsets count from the "movi" id, which lies 8 bytes into its list, so the first chunk
  // gets offset 4.
  index_.push_back({chunk_id, flags, static_cast<std::uint32_t>(at - (kMoviList + 8)), size});
  Bytes out(pending_);
  out.u32(chunk_id);
  out.u32(size);
  out.raw(data, size);
  out.pad();
  if (size > max_chunk_) max_chunk_ = size;
}

AviResult AviWriter::write(int index, std::int32_t start, std::int32_t samples, const void* data,
                           std::int32_t size, std::uint32_t flags, std::int32_t* samples_written,
                           std::int32_t* bytes_written) {
  if (failed_) return AVIERR_FILEWRITE;
  Stream& stream = streams_[index];
  if (size < 0 || (size > 0 && data == nullptr) || samples < 0) return AVIERR_BADPARAM;
  if ((flags & ~AVIIF_KEYFRAME) != 0) return AVIERR_BADFLAGS;
  const std::uint32_t chunk_flags = flags & AVIIF_KEYFRAME;
  const auto payload = static_cast<std::uint32_t>(size);
  std::uint32_t added = 0;
  if (stream.block == 0) {
    if (samples != 1) return AVIERR_BADPARAM;
    // A negative start appends. With a length of 10 and a start of 12, fits() is asked about 3
    // chunks, positions 10 and 11 become empty chunks, the sample lands at 12 and the length ends
    // at 13.
    std::uint32_t position = start < 0 ? stream.info.dwLength : static_cast<std::uint32_t>(start);
    if (position < stream.info.dwLength) return AVIERR_BADPARAM;
    // Checked before anything is queued, so a refusal for lack of room leaves the stream unchanged
    // and the writer usable.
    if (!fits(std::uint64_t{position} - stream.info.dwLength + 1, payload)) return AVIERR_FILEWRITE;
    // Positions that got no sample stay in the file as empty chunks.
    for (; stream.info.dwLength < position; ++stream.info.dwLength)
      append_chunk(stream.chunk_id, nullptr, 0, 0);
    append_chunk(stream.chunk_id, data, payload, chunk_flags);
    added = 1;
  } else {
    // start and samples have no effect on placement here; the advance comes from the payload size
    // alone.
    if (!fits(1, payload)) return AVIERR_FILEWRITE;
    append_chunk(stream.chunk_id, data, payload, chunk_flags);
    added = payload / stream.block;
  }
  stream.info.dwLength += added;
  if (samples_written) *samples_written = static_cast<std::int32_t>(added);
  if (bytes_written) *bytes_written = size;
  return flush(pending_.size() >= kPendingLimit);
}

// Whether `chunks` more chunks, all empty but the last of `payload` bytes,
// still leave room for the finished file (with its index) within the limit.
bool AviWriter::fits(std::uint64_t chunks, std::uint32_t payload) const {
  // Each chunk costs 8 bytes of header here and 16 in the index. Three chunks with a last payload
  // of 1001 add 24 + 1002 bytes of data and 48 of index. The 64-bit sums cannot wrap as 32-bit
  // ones could.
  const std::uint64_t data = disk_end_ + pending_.size() + 8 * chunks + padded(payload);
  const std::uint64_t index = 8 + kIndexEntrySize * (index_.size() + chunks);
  return data + index <= size_limit_;
}

AviResult AviWriter::flush(bool force) {
  if (failed_) return AVIERR_FILEWRITE;
  const auto now = std::chrono::steady_clock::now();
  if (force || now - last_sync_ >= kSyncInterval) {
    // With nothing new to write, only the timer restarts and the disk is left alone.
    if (pending_.empty() && !headers_changed_) {
      last_sync_ = now;
      return AVIERR_OK;
    }
    const AviResult result = sync();
    // The failure is permanent: later writes are refused, and finish() closes without adding an
    // index.
    if (result != AVIERR_OK) failed_ = true;
    return result;
  }
  return AVIERR_OK;
}

// Data first, then the headers that cover it: a crash between the two leaves
// the older, consistent sizes.
AviResult AviWriter::sync() {
  if (!pending_.empty()) {
    if (const AviResult r = write_at(disk_end_, pending_.data(), pending_.size()); r != AVIERR_OK)
      return r;
    // Moves on only after the whole buffer is written, so after an error disk_end_ still matches
    // the headers on disk.
    disk_end_ += pending_.size();
    pending_.clear();
  }
  const std::vector<std::uint8_t> block = header_block(disk_end_, false);
  if (const AviResult r = write_at(0, block.data(), block.size()); r != AVIERR_OK) return r;
  headers_changed_ = false;
  last_sync_ = std::chrono::steady_clock::now();
  return AVIERR_OK;
}

AviResult AviWriter::finish() {
  AviResult result = AVIERR_OK;
  if (!failed_) {
    // The order is chunks, index, headers. Until the last header write, the sizes on disk leave
    // the index out and its flag is clear, so an interruption here still leaves a file that
    // describes its chunks correctly.
    result = sync();
    if (result == AVIERR_OK) {
      std::vector<std::uint8_t> idx1;
      idx1.reserve(8 + index_.size() * kIndexEntrySize);
      Bytes out(idx1);
      out.u32(kIdx1);
      out.u32(static_cast<std::uint32_t>(index_.size() * kIndexEntrySize));
      for (const IndexEntry& e : index_) {
        out.u32(e.chunk_id);
        out.u32(e.flags);
        out.u32(e.offset);
        out.u32(e.size);
      }
      result = write_at(disk_end_, idx1.data(), idx1.size());
      if (result == AVIERR_OK) {
        const std::vector<std::uint8_t> block = header_block(disk_end_ + idx1.size(), true);
        result = write_at(0, block.data(), block.size());
      }
    }
  }
  // close() can report a delayed write error, which counts as a failure unless an earlier one is
  // already being returned.
  if (::close(fd_) != 0 && result == AVIERR_OK) result = AVIERR_FILEWRITE;
  fd_ = -1;
  return result;
}

// pwrite() may write only part of the data, so the loop carries on from where it stopped. An
// interrupted call is repeated; a return of zero counts as an error, which keeps the loop from
// spinning.
AviResult AviWriter::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVIERR_FILEWRITE;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return AVIERR_OK;
}

// Everything before the first chunk, with sizes that cover the chunks on
// disk and, when indexed, the index that follows them up to file_end.
std::vector<std::uint8_t> AviWriter::header_block(std::uint64_t file_end, bool indexed) const {
  // The first video stream supplies the main header's timing, frame count and picture size.
  // Without one, the count comes from the first stream.
  const Stream* video = nullptr;
  for (const Stream& s : streams_)
    if (s.info.fccType == streamtypeVIDEO && video == nullptr) video = &s;
  const std::uint64_t data_end = disk_end_;

  std::vector<std::uint8_t> block;
  block.reserve(kFirstChunk);
  Bytes out(block);
  out.u32(kRiff);
  // Written by hand rather than with open(), because the size covers chunks that are not in this
  // block. It leaves out the 8 bytes of the RIFF id and the size itself.
  out.u32(static_cast<std::uint32_t>(file_end - 8));
  out.u32(kAviForm);
  const std::size_t hdrl = out.open(kList, kHdrl);

  const std::size_t avih = out.open(kAvih);
  const AVISTREAMINFOA* vi = video ? &video->info : nullptr;
  // Microseconds per frame: scale 1 and rate 25 give 40000, scale 1001 and rate 30000 give 33366.
  // The 64-bit constant keeps the product from overflowing, and a zero rate gives 0 instead of a
  // division by zero.
  out.u32(vi && vi->dwRate ? static_cast<std::uint32_t>(1000000ull * vi->dwScale / vi->dwRate) : 0);
  out.u32(0);  // max bytes per second: not known in advance
  out.u32(0);  // padding granularity
  out.u32(indexed ? kAvifHasIndex : 0);
  out.u32(vi ? vi->dwLength : (streams_.empty() ? 0 : streams_[0].info.dwLength));
  out.u32(0);  // initial frames
  out.u32(static_cast<std::uint32_t>(streams_.size()));
  // The suggested buffer size must hold the largest chunk together with its 8-byte header.
  out.u32(max_chunk_ + 8);
  out.u32(vi ? static_cast<std::uint32_t>(vi->rcFrame.right - vi->rcFrame.left) : 0);
  out.u32(vi ? static_cast<std::uint32_t>(vi->rcFrame.bottom - vi->rcFrame.top) : 0);
  out.zeros(16);
  out.close(avih);

  for (const Stream& s : streams_) {
    const AVISTREAMINFOA& i = s.info;
    const std::size_t strl = out.open(kList, kStrl);
    const std::size_t strh = out.open(kStrh);
    out.u32(i.fccType);
    out.u32(i.fccHandler);
    out.u32(i.dwFlags);
    out.u16(i.wPriority);
    out.u16(i.wLanguage);
    out.u32(i.dwInitialFrames);
    out.u32(i.dwScale);
    out.u32(i.dwRate);
    out.u32(i.dwStart);
    out.u32(i.dwLength);
    out.u32(i.dwSuggestedBufferSize);
    out.u32(i.dwQuality);
    out.u32(i.dwSampleSize);
    // The stream header stores the rectangle as four 16-bit values, which brings strh to its 56
    // bytes; the main header above has 32-bit width and height.
    out.u16(static_cast<std::uint16_t>(i.rcFrame.left));
    out.u16(static_cast<std::uint16_t>(i.rcFrame.top));
    out.u16(static_cast<std::uint16_t>(i.rcFrame.right));
    out.u16(static_cast<std::uint16_t>(i.rcFrame.bottom));
    out.close(strh);
    const std::size_t strf = out.open(kStrf);
    out.raw(s.format.data(), s.format.size());
    out.close(strf);
    const std::size_t strn = out.open(kStrn);
    out.raw(i.szName, name_length(i));
    out.zeros(1);
    out.close(strn);
    out.close(strl);
  }
  out.close(hdrl);

  const std::size_t junk = out.open(kJunk);
  // Fills up to kMoviList, so the chunk list starts at the same offset whatever the streams need.
  // The room checks in add_stream() and set_format() keep this subtraction from going below zero.
  out.zeros(kMoviList - out.size());
  out.close(junk);

  out.u32(kList);
  // Covers the "movi" id and the chunks, so it is 4 for a file without any. It uses data_end
  // rather than file_end because the index lies outside this list.
  out.u32(static_cast<std::uint32_t>(data_end - (kMoviList + 8)));
  out.u32(kMovi);
  return block;
}

}  // namespace kit::platform
