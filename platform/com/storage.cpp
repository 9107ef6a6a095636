// Storages as far as persistence needs them: named streams in memory, or the
// files of a directory. Neither nests storages.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "com/code_page.h"
#include "com/com_ptr.h"
#include "vistrel_ole.h"

namespace {

// A stream name as text; empty when it is not a name a storage can hold
// (empty, too long, or able to leave the storage as a path).
std::string ElementName(LPCOLESTR name) {
  if (!name) return {};
  std::size_t length = 0;
  while (name[length] != 0) ++length;
  // The limit counts UTF-16 units before conversion, so a name outside ASCII can be longer than 31
  // bytes as text.
  if (length == 0 || length > 31) return {};
  std::string text = kit::platform::NarrowFromWide(name, length);
  // The test runs on the converted text because that is what DirectoryStorage appends to its path.
  if (text == "." || text == ".." || text.find_first_of("/\\") != std::string::npos) return {};
  return text;
}

// What the two storages share: only the stream members differ.
class StorageBase : public kit::platform::SimpleObject<IStorage, IID_IStorage> {
 public:
  HRESULT CreateStorage(LPCOLESTR, DWORD, DWORD, DWORD, IStorage** storage) override {
    if (storage) *storage = nullptr;
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  // Since no nested storage can be created, opening one reports that it was not found.
  HRESULT OpenStorage(LPCOLESTR, IStorage*, DWORD, LPOLESTR*, DWORD, IStorage** storage) override {
    if (storage) *storage = nullptr;
    return STG_E_FILENOTFOUND;
  }
  HRESULT CopyTo(DWORD, const IID*, LPOLESTR*, IStorage*) override {
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  HRESULT MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override {
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override {
    if (elements) *elements = nullptr;
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  HRESULT RenameElement(LPCOLESTR, LPCOLESTR) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
  HRESULT SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*, const FILETIME*) override {
    return S_OK;
  }
  // The class identifier is kept in this object only, for Stat to return; neither storage writes
  // it out, so a newly created storage object starts with GUID_NULL.
  HRESULT SetClass(REFCLSID clsid) override {
    clsid_ = clsid;
    return S_OK;
  }
  HRESULT SetStateBits(DWORD, DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STORAGE;
    stat->clsid = clsid_;
    return S_OK;
  }

 private:
  CLSID clsid_ = GUID_NULL;
};

// Maps each name to a live stream object and holds one reference on it. Data written through a
// stream is therefore in the storage at once, with no Commit needed.
class MemoryStorage final : public StorageBase {
 public:
  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    const std::string key = ElementName(name);
    if (key.empty()) return STG_E_INVALIDNAME;
    // STGM_CREATE permits replacing a stream of the same name; without it the existing one is kept
    // and the call fails.
    if (streams_.count(key) && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    kit::platform::ComPtr<IStream> made;
    const HRESULT hr = CreateMemoryStream(nullptr, 0, made.Receive());
    if (FAILED(hr)) return hr;
    // The map takes a second reference here, while Detach hands the first to the caller. A
    // replaced stream loses only the map's reference, so anyone still holding it can go on using
    // it.
    streams_[key] = made;
    *stream = made.Detach();
    return S_OK;
  }
  // The stream the storage holds, from its start (streams open exclusively).
  HRESULT OpenStream(LPCOLESTR name, void*, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    // An unusable name becomes an empty key, which CreateStream never stores, so it ends as not
    // found.
    auto it = streams_.find(ElementName(name));
    if (it == streams_.end()) return STG_E_FILENOTFOUND;
    // The caller gets the stored object itself, not a clone, so this rewind also moves the
    // position for anyone who already holds the stream.
    it->second->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    *stream = it->second.Get();
    (*stream)->AddRef();
    return S_OK;
  }
  HRESULT DestroyElement(LPCOLESTR name) override {
    // Drops the map's reference only; a stream that is still open lives until its holder releases
    // it.
    return streams_.erase(ElementName(name)) ? S_OK : STG_E_FILENOTFOUND;
  }

 private:
  std::map<std::string, kit::platform::ComPtr<IStream>> streams_;
};

// Each stream is a file named after it directly inside path_. Every open makes a new FileStream
// with its own descriptor and position, unlike the shared objects of MemoryStorage.
class DirectoryStorage final : public StorageBase {
 public:
  explicit DirectoryStorage(std::string path) : path_(std::move(path)) {}

  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    const std::string key = ElementName(name);
    if (key.empty()) return STG_E_INVALIDNAME;
    struct stat st {};
    // Without STGM_CREATE an existing name must be refused here, because CreateFileStream with its
    // create flag empties the file it finds.
    if (!(mode & STGM_CREATE) && ::stat(Path(key).c_str(), &st) == 0)
      return STG_E_FILEALREADYEXISTS;
    return CreateFileStream(Path(key).c_str(), 1, stream);
  }
  HRESULT OpenStream(LPCOLESTR name, void*, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    const std::string key = ElementName(name);
    if (key.empty()) return STG_E_INVALIDNAME;
    return CreateFileStream(Path(key).c_str(), 0, stream);
  }
  HRESULT DestroyElement(LPCOLESTR name) override {
    const std::string key = ElementName(name);
    if (key.empty()) return STG_E_INVALIDNAME;
    return std::remove(Path(key).c_str()) == 0 ? S_OK : STG_E_FILENOTFOUND;
  }

 private:
  std::string Path(const std::string& key) const { return path_ + "/" + key; }
  std::string path_;
};

}  // namespace

HRESULT CreateMemoryStorage(IStorage** storage) {
  return kit::platform::CreateWithReference<MemoryStorage>(storage);
}

// Makes the directory if needed, but not its parents: a missing parent makes mkdir fail and the
// call return STG_E_ACCESSDENIED.
HRESULT CreateDirectoryStorage(const char* path, IStorage** storage) {
  if (!path || !storage) return E_POINTER;
  *storage = nullptr;
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) return STG_E_ACCESSDENIED;
  struct stat st {};
  // EEXIST is also what mkdir reports when a plain file has that name, so the path is checked to
  // be a directory.
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return STG_E_FILENOTFOUND;
  return kit::platform::CreateWithReference<DirectoryStorage>(storage, std::string(path));
}

// malloc(0) may return null, which would look like a failed allocation, so at least one byte is
// requested.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* memory) { std::free(memory); }
