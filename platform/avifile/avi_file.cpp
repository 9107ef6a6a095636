// The AVIFile functions over AviWriter: handles with reference counts. A
// stream holds a reference on its file, so the file is finished only when
// the file and every stream have been released, in whatever order.
#include "avifile/avi_file.h"

#include <atomic>
#include <memory>

#include "avifile/avi_writer.h"

namespace kit::platform {

// The count is one for the file handle plus one for each live stream. With two streams it is 3;
// releasing the file handle first leaves 2, and the streams can go on writing.
struct AviFile {
  std::unique_ptr<AviWriter> writer;
  std::uint32_t references = 1;
};

struct AviStream {
  AviFile* file;
  // The stream's place in the writer's list, which is how the writer is told which stream a call
  // means.
  int index;
  std::uint32_t references = 1;
};

namespace {

std::atomic<int> library_users{0};

// Shared by both release functions, so whichever handle goes last deletes the file. The count is a
// plain integer, which relies on a file and its streams staying on one thread.
std::uint32_t release_file(AviFile* file) {
  const std::uint32_t left = --file->references;
  if (left == 0) delete file;  // the writer finishes the file
  return left;
}

}  // namespace

void AVIFileInit() { ++library_users; }

void AVIFileExit() {
  if (library_users > 0) --library_users;
}

AviResult AVIFileOpenA(PAVIFILE* file, const char* path, std::uint32_t mode, const void* handler) {
  // Only a null out-pointer returns before the handle is cleared; every later failure leaves the
  // caller with a null handle.
  if (file == nullptr) return AVIERR_BADPARAM;
  *file = nullptr;
  if (path == nullptr || handler != nullptr) return AVIERR_BADPARAM;
  if ((mode & OF_WRITE) == 0) return AVIERR_UNSUPPORTED;  // this library only writes
  AviResult result = AVIERR_OK;
  auto writer = AviWriter::create(path, &result);
  if (!writer) return result;
  *file = new AviFile{std::move(writer)};
  return AVIERR_OK;
}

AviResult AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  if (stream == nullptr || info == nullptr) return AVIERR_BADPARAM;
  *stream = nullptr;
  int index = 0;
  const AviResult result = file->writer->add_stream(*info, &index);
  if (result != AVIERR_OK) return result;
  // The reference is taken only after the writer has accepted the stream, so a refusal does not
  // keep the file open.
  ++file->references;
  *stream = new AviStream{file, index};
  return AVIERR_OK;
}

AviResult AVIStreamSetFormat(PAVISTREAM stream, std::int32_t position, const void* format,
                             std::int32_t format_size) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  return stream->file->writer->set_format(stream->index, position, format, format_size);
}

AviResult AVIStreamWrite(PAVISTREAM stream, std::int32_t start, std::int32_t samples,
                         const void* data, std::int32_t size, std::uint32_t flags,
                         std::int32_t* samples_written, std::int32_t* bytes_written) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  return stream->file->writer->write(stream->index, start, samples, data, size, flags,
                                     samples_written, bytes_written);
}

AviResult AVIFileFlush(PAVIFILE file, bool force) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  return file->writer->flush(force);
}

std::uint32_t AVIStreamRelease(PAVISTREAM stream) {
  if (stream == nullptr) return 0;
  const std::uint32_t left = --stream->references;
  if (left == 0) {
    // stream->file has to be read before the stream is deleted. If this was the last reference,
    // the index is written and the file closed inside this call.
    release_file(stream->file);
    delete stream;
  }
  return left;
}

std::uint32_t AVIFileRelease(PAVIFILE file) {
  if (file == nullptr) return 0;
  return release_file(file);
}

}  // namespace kit::platform
