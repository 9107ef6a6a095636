// A growable in-memory IStream: persistence writes into it and reads back
// from it, tests inspect its bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "com/com_ptr.h"
#include "vistrel_com.h"

namespace {

// A clone starts as a copy of the bytes and the position, and is independent
// of the original afterwards.
class MemoryStream final
    : public kit::platform::SimpleObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  MemoryStream(std::vector<std::uint8_t> bytes, std::size_t position)
      : bytes_(std::move(bytes)), position_(position) {}

  // Copies what is left from the position, up to count. With 10 bytes and the position at 8, a
  // read of 4 returns 2 bytes and S_OK.
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (buffer == nullptr && count > 0) return STG_E_INVALIDPOINTER;
    // Seek and SetSize can leave the position past the end; without this test the unsigned
    // subtraction would wrap to a huge count.
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = std::min<std::size_t>(count, available);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    // Like a stream on memory: a short read is still a success.
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (buffer == nullptr && count > 0) return STG_E_INVALIDPOINTER;
    // Writing past the end grows the stream and fills the gap with zeros: with 4 bytes and the
    // position at 6, writing 2 bytes makes the size 8, and bytes 4 and 5 are zero. Writing inside
    // the stream overwrites without shortening it.
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    if (count > 0) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    if (written != nullptr) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(bytes_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // The sum is signed so that a move before the start shows up as negative and is refused,
    // leaving the position unchanged. A target past the end is allowed, and the bytes grow only on
    // a later Write.
    const long long target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::size_t>(target);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    // Growing adds zero bytes and shrinking drops the tail. The position stays, so reads find
    // nothing if it now lies past the end.
    bytes_.resize(static_cast<std::size_t>(newSize.QuadPart));
    return S_OK;
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<ULONGLONG>(count.QuadPart, available));
    ULONG done = 0;
    // The remaining bytes go to the target in a single Write, and its result is returned as the
    // result of the copy.
    const HRESULT hr = target->Write(bytes_.data() + position_, static_cast<ULONG>(n), &done);
    // The position moves by the bytes offered to the target; done holds how many it reported as
    // written.
    position_ += n;
    if (read != nullptr) read->QuadPart = n;
    if (written != nullptr) written->QuadPart = done;
    return hr;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT Clone(IStream** copy) override {
    if (copy == nullptr) return STG_E_INVALIDPOINTER;
    // bytes_ is passed as an lvalue, so the clone's constructor receives its own copy.
    return kit::platform::CreateWithReference<MemoryStream>(copy, bytes_, position_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_;
};

}  // namespace

// Copies the initial bytes, so the caller may free data afterwards. Null data is accepted with
// size 0 and gives an empty stream; the position starts at 0 and the caller holds one reference.
HRESULT CreateMemoryStream(const void* data, ULONG size, IStream** stream) {
  if (stream == nullptr || (data == nullptr && size > 0)) return E_POINTER;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return kit::platform::CreateWithReference<MemoryStream>(
      stream, std::vector<std::uint8_t>(bytes, bytes + size), 0);
}
