/*
 * Goes from an object to its own type information and on to the library containing it, setting why
 * at whichever step fails.
 */
#include "host/type_library.h"

namespace kit::host {

ComPtr<ITypeLib> TypeLibraryOf(IDispatch* object, std::string& why, ComPtr<ITypeInfo>* own_type) {
  ComPtr<ITypeInfo> info;
  if (object == nullptr || FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.out())) ||
      !info) {
    why = "the control gives no type information";
    return {};
  }
  ComPtr<ITypeLib> library;
  UINT ignored = 0;
  if (FAILED(info->GetContainingTypeLib(library.out(), &ignored)) || !library) {
    why = "the control's type information has no type library";
    return {};
  }
  // Set only on success, so a caller's pointer is left alone on failure.
  if (own_type != nullptr) *own_type = info;
  return library;
}

}  // namespace kit::host
