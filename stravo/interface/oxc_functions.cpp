// The exported interface: each function finds the server object its handle
// names and runs the object's operation.
#include <memory>
#include <new>

#include "foundation/exception.h"
#include "interface/core_api.h"
#include "stravo.h"

using stravo::CoreAPI;
using stravo::ServerOf;
using stravo::SorvanVideoServer;

extern "C" {

// The argument is ignored. Running out of memory while the object is built gives 0, the number
// that names no object.
OXC_Handle OXC_CreateObject(uint32_t) {
  std::shared_ptr<SorvanVideoServer> server;
  try {
    server = std::make_shared<SorvanVideoServer>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  server->StartThread();
  return CoreAPI::Instance(__FILE__, __LINE__)->Handles().Add(std::move(server));
}

void OXC_DestroyObject(OXC_Handle inst_ptr) {
  std::shared_ptr<SorvanVideoServer> server;
  // Lookup and removal are one locked step, so of two calls racing with the same handle only one
  // gets the object. Handle 0 skips the table and, like an unknown handle, ends in the runtime
  // error.
  if (inst_ptr != 0) server = CoreAPI::Instance(__FILE__, __LINE__)->Handles().Remove(inst_ptr);
  if (!server) stravo::RaiseRuntimeError(__FILE__, __LINE__, "inst_ptr!=NULL");
  // Runs after the table's lock is released; the local reference keeps the object alive until
  // Shutdown returns.
  server->Shutdown();
}

bool OXC_Connect(OXC_Handle inst_ptr, const char* address, const char* user, const char* password,
                 OXC_ErrorCode* error) {
  return ServerOf(inst_ptr)->ConnectToServer(address, user, password, error);
}

bool OXC_Disconnect(OXC_Handle inst_ptr) { return ServerOf(inst_ptr)->Disconnect(); }

bool OXC_IsConnecting(OXC_Handle inst_ptr) { return ServerOf(inst_ptr)->IsConnecting(); }

// True only once no connect is running. No lock is held here across the two questions, so the
// answer describes the moment of asking and may change right after.
bool OXC_IsSafeConnected(OXC_Handle inst_ptr) {
  const auto server = ServerOf(inst_ptr);
  return !server->IsConnecting() && server->IsConnected();
}

// Not the opposite of OXC_IsSafeConnected: while a connect runs, both return false.
bool OXC_IsSafeDisconnected(OXC_Handle inst_ptr) {
  const auto server = ServerOf(inst_ptr);
  return !server->IsConnecting() && !server->IsConnected();
}

bool OXC_GetAVInfo(OXC_Handle inst_ptr, int* width, int* height, int* audio_format, int* bit_rate) {
  return ServerOf(inst_ptr)->GetAVInfo(width, height, audio_format, bit_rate);
}

void OXC_GetMACInfo(OXC_Handle inst_ptr, unsigned char* mac) {
  ServerOf(inst_ptr)->GetMACInfo(mac);
}

int OXC_GetFrameQueueSize(OXC_Handle inst_ptr) { return ServerOf(inst_ptr)->GetFrameQueueSize(); }

bool OXC_WaitForData(OXC_Handle inst_ptr, int timeout_ms) {
  return ServerOf(inst_ptr)->WaitForData(timeout_ms);
}

void OXC_InterruptWait(OXC_Handle inst_ptr) { ServerOf(inst_ptr)->InterruptWait(); }

uint64_t OXC_GetQueueDrops(OXC_Handle inst_ptr) { return ServerOf(inst_ptr)->QueueDrops(); }

void OXC_SetBlockingReceive(OXC_Handle inst_ptr, bool blocking) {
  ServerOf(inst_ptr)->SetBlockingReceive(blocking);
}

bool OXC_GetAudioVideoData(OXC_Handle inst_ptr, int* type, bool* key_frame, int* width, int* height,
                           int* sample_rate, int* size, unsigned char* data_buffer_ptr,
                           int buffer_size) {
  return ServerOf(inst_ptr)->GetAudioVideoData(type, key_frame, width, height, sample_rate, size,
                                               data_buffer_ptr, buffer_size);
}

}  // extern "C"
