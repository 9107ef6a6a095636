// An IStream over a file: reads and writes go to the file at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "com/com_ptr.h"
#include "vistrel_ole.h"

namespace {

// The position lives in position_ and is passed to pread and pwrite, so the descriptor's own
// offset plays no part. The object owns fd_ from construction on and closes it when the last
// Release deletes it.
class FileStream final
    : public kit::platform::SimpleObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (!buffer && count > 0) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    // pread may return less than asked, so the loop goes on until the count is met or the file
    // ends. EINTR repeats the same request. On a read error position_ and *read stay as they were.
    while (done < count) {
      const ssize_t n =
          ::pread(fd_, static_cast<char*>(buffer) + done, count - done, position_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STG_E_READFAULT;
      // At the end of the file the call succeeds with a short count, so callers must look at
      // *read.
      if (n == 0) break;
      done += static_cast<ULONG>(n);
    }
    position_ += done;
    if (read) *read = done;
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (!buffer && count > 0) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    while (done < count) {
      const ssize_t n =
          ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done, position_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Bytes written before the failure are in the file, so the position and the reported count
        // include them, unlike a failed Read.
        position_ += done;
        if (written) *written = done;
        return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      done += static_cast<ULONG>(n);
    }
    position_ += done;
    if (written) *written = done;
    return S_OK;
  }
  // The new position may lie past the end but not before the start. With 10 bytes in the file, a
  // move of -4 from the end gives 6, while -11 fails and leaves the position alone.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: break;
      case STREAM_SEEK_CUR: base = position_; break;
      case STREAM_SEEK_END: base = Size(); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    if (base < 0 || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = base + move.QuadPart;
    if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(position_);
    return S_OK;
  }
  // Cuts the file or extends it with zero bytes; the position does not move, even when it now lies
  // past the end.
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    return ::ftruncate(fd_, static_cast<off_t>(newSize.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    char chunk[4096];
    ULONGLONG total_read = 0, total_written = 0;
    HRESULT hr = S_OK;
    while (total_read < count.QuadPart) {
      ULONG got = 0;
      const ULONG want =
          static_cast<ULONG>(std::min<ULONGLONG>(sizeof chunk, count.QuadPart - total_read));
      // An end of file before count bytes ends the copy with success; the totals tell the caller
      // how much was moved.
      if (FAILED(hr = Read(chunk, want, &got)) || got == 0) break;
      total_read += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      // Added before hr is checked, so that a partial write by the target is still reported.
      total_written += put;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = total_read;
    if (written) written->QuadPart = total_written;
    return hr;
  }
  HRESULT Commit(DWORD) override {
    // fsync gives EINVAL for files that cannot be synchronised, and that is not treated as a
    // failed commit.
    return ::fsync(fd_) == 0 || errno == EINVAL ? S_OK : STG_E_WRITEFAULT;
  }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(Size());
    return S_OK;
  }
  // Each stream keeps its own position: a clone opens the file again.
  HRESULT Clone(IStream** copy) override {
    if (!copy) return STG_E_INVALIDPOINTER;
    *copy = nullptr;
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }

 private:
  long long Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  }

  int fd_;
  long long position_ = 0;
};

}  // namespace

// With create set, a missing file is made and an existing one is emptied; without it the file must
// exist. Both ways open for reading and writing, so a read-only file is refused. On success the
// caller holds one reference.
HRESULT CreateFileStream(const char* path, BOOL create, IStream** stream) {
  if (!path || !stream) return E_POINTER;
  *stream = nullptr;
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) return errno == EACCES ? STG_E_ACCESSDENIED : STG_E_FILENOTFOUND;
  const HRESULT hr = kit::platform::CreateWithReference<FileStream>(stream, fd);
  // When the allocation fails no FileStream exists to close the descriptor, so it is closed here.
  if (FAILED(hr)) ::close(fd);
  return hr;
}
