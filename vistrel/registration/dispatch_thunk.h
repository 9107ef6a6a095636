#pragma once
// Calls one interface member from IDispatch::Invoke. The thunk for a member is
// made from the member's own function pointer, so each call goes through the
// object's vtable with the C++ types of its declaration; the description's
// parameter types say how the variants are read and written.
#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "registration/type_library.h"

namespace vistrel::registration {

// One Invoke, prepared by the dispatcher: `args` holds one variant per
// declared parameter, in declaration order. An [in] parameter's variant is
// already of the parameter's type; an [out] or [in, out] parameter's variant is
// the caller's by-reference variant; the [out, retval] parameter's variant is
// filled with the result.
struct InvokeCall {
  const MemberDesc* member;
  VARIANT* args;
};

VARTYPE vartype_of(TypeRef type);

namespace detail {

template <class T>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// What the C++ parameter holds while the call runs.
template <class A>
using Storage = std::conditional_t<std::is_pointer_v<A> && !std::is_same_v<A, BSTR>,
                                   std::remove_pointer_t<A>, A>;

template <class A>
constexpr bool is_out = std::is_pointer_v<A> && !std::is_same_v<A, BSTR>;

// Reads a variant of the parameter's own type into its C++ storage.
template <class S>
S read_value(const VARIANT& v) {
  if constexpr (std::is_same_v<S, BSTR>) {
    return v.bstrVal;
  } else if constexpr (std::is_enum_v<S>) {
    return static_cast<S>(v.lVal);
  } else if constexpr (std::is_same_v<S, SHORT>) {
    return v.vt == VT_BOOL ? v.boolVal : v.iVal;
  } else if constexpr (std::is_same_v<S, LONG>) {
    return v.lVal;
  } else {
    static_assert(std::is_pointer_v<S>, "unsupported parameter type");
    return static_cast<S>(v.pdispVal);
  }
}

// Writes a value into a variant as the described type; the variant takes
// ownership of a BSTR or an interface reference.
template <class S>
void write_value(VARIANT& v, TypeRef type, S value) {
  v.vt = vartype_of(type);
  if constexpr (std::is_same_v<S, BSTR>) {
    v.bstrVal = value;
  } else if constexpr (std::is_enum_v<S>) {
    v.lVal = static_cast<LONG>(value);
  } else if constexpr (std::is_same_v<S, SHORT>) {
    if (v.vt == VT_BOOL)
      v.boolVal = value;
    else
      v.iVal = value;
  } else if constexpr (std::is_same_v<S, LONG>) {
    v.lVal = value;
  } else {
    static_assert(std::is_pointer_v<S>, "unsupported parameter type");
    v.pdispVal = value;  // an interface of this library is always an IDispatch
  }
}

// Out values of a by-reference variant: either a reference to a variant that
// receives the value, or a reference to the value itself. A referenced variant
// is cleared before a pure [out] value goes in.
void clear_byref_target(VARIANT& byref);
VARIANT* byref_variant(VARIANT& byref);

template <class S>
S read_byref(VARIANT& byref) {
  if (VARIANT* inner = byref_variant(byref)) return read_value<S>(*inner);
  VARIANT direct{};
  direct.vt = static_cast<VARTYPE>(byref.vt & ~VT_BYREF);
  if constexpr (std::is_same_v<S, BSTR>) {
    direct.bstrVal = *byref.pbstrVal;
  } else if constexpr (std::is_same_v<S, SHORT>) {
    direct.iVal = *byref.piVal;
  } else if constexpr (std::is_enum_v<S> || std::is_same_v<S, LONG>) {
    direct.lVal = *byref.plVal;
  } else {
    direct.pdispVal = *byref.ppdispVal;
  }
  return read_value<S>(direct);
}

template <class S>
void write_byref(VARIANT& byref, TypeRef type, S value) {
  if (VARIANT* inner = byref_variant(byref)) {
    write_value(*inner, type, value);
    return;
  }
  if constexpr (std::is_same_v<S, BSTR>) {
    *byref.pbstrVal = value;
  } else if constexpr (std::is_same_v<S, SHORT>) {
    *byref.piVal = value;
  } else if constexpr (std::is_enum_v<S> || std::is_same_v<S, LONG>) {
    *byref.plVal = static_cast<LONG>(value);
  } else {
    *byref.ppdispVal = value;
  }
}

template <auto Fn, std::size_t... I>
HRESULT call_member(IUnknown* self, InvokeCall& call, std::index_sequence<I...>) {
  using Traits = MemberTraits<decltype(Fn)>;
  using Args = typename Traits::Args;
  std::tuple<Storage<std::tuple_element_t<I, Args>>...> storage{};
  const auto& params = call.member->params;

  // In values and the current values of [in, out] parameters.
  (
      [&] {
        using A = std::tuple_element_t<I, Args>;
        const ParamDesc& p = params[I];
        if constexpr (!is_out<A>) {
          std::get<I>(storage) = read_value<A>(call.args[I]);
        } else if (p.dir == ParamDir::InOut) {
          std::get<I>(storage) = read_byref<Storage<A>>(call.args[I]);
        }
      }(),
      ...);

  auto* object = static_cast<typename Traits::Class*>(self);
  HRESULT hr = (object->*Fn)([&]() -> std::tuple_element_t<I, Args> {
    using A = std::tuple_element_t<I, Args>;
    if constexpr (is_out<A>)
      return &std::get<I>(storage);
    else
      return std::get<I>(storage);
  }()...);
  if (FAILED(hr)) return hr;

  // Out values go to the caller's by-reference variants and to the result.
  (
      [&] {
        using A = std::tuple_element_t<I, Args>;
        if constexpr (is_out<A>) {
          const ParamDesc& p = params[I];
          if (p.dir == ParamDir::OutRetval) {
            write_value(call.args[I], p.type, std::get<I>(storage));
          } else {
            // An [in, out] value was the callee's to free or keep.
            if (p.dir == ParamDir::Out) clear_byref_target(call.args[I]);
            write_byref(call.args[I], p.type, std::get<I>(storage));
          }
        }
      }(),
      ...);
  return hr;
}

}  // namespace detail

// The thunk of one member function of an interface of this library.
template <auto Fn>
HRESULT thunk(IUnknown* self, InvokeCall& call) {
  using Traits = detail::MemberTraits<decltype(Fn)>;
  if (call.member->params.size() != Traits::arity) return E_UNEXPECTED;
  return detail::call_member<Fn>(self, call, std::make_index_sequence<Traits::arity>{});
}

// The vtable slot of a virtual member function, counted from the first. In
// the Itanium C++ ABI (GCC and Clang) a pointer to a virtual member holds one
// plus the member's byte offset in the vtable. Lets the description's member
// order be checked against what the compiler made of the declarations.
template <auto Fn>
std::size_t member_slot() {
  struct Representation {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Fn) == sizeof(Representation), "Itanium C++ ABI member pointers");
  Representation r;
  auto fn = Fn;
  std::memcpy(&r, &fn, sizeof r);
  return static_cast<std::size_t>(r.pointer - 1) / sizeof(void*);
}

template <auto Fn>
inline constexpr MemberBinding bind = {&thunk<Fn>, &member_slot<Fn>};

}  // namespace vistrel::registration
