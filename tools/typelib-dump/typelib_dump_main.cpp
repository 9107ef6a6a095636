// typelib-dump: prints the type library of libvistrel.so as IDL text, the
// way a host sees it: through the control's class information and the
// library's ITypeLib. No connection is made.
//
//   typelib-dump            the whole library on standard output
#include <cstdio>
#include <string>

#include "host/bstr.h"
#include "host/com_ptr.h"
#include "host/control_host.h"
#include "host/type_library.h"

namespace {

using kit::host::Bstr;
using kit::host::ComPtr;

// StringFromGUID2 writes 38 characters with the braces and a terminator, 39 in all, which fits in
// 40. The loop starts behind the opening brace and stops at the closing one, as IDL's uuid() takes
// the bare digits.
std::string GuidText(const GUID& guid) {
  OLECHAR wide[40] = {};
  StringFromGUID2(guid, wide, 40);
  std::string text;
  for (const OLECHAR* c = wide + 1; *c && *c != u'}'; ++c) text += static_cast<char>(*c);
  return text;
}

// Member id -1 asks for the documentation of the type itself, not of one of its members.
std::string NameOf(ITypeInfo* info) {
  Bstr name;
  info->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr);
  return name.text();
}

// Pointers are resolved by recursion, one star for each level: VT_PTR to VT_PTR to VT_BSTR gives
// "BSTR**". A type without a case of its own is printed with its number, so that it still shows in
// the output.
std::string TypeText(ITypeInfo* owner, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_BSTR: return "BSTR";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_DISPATCH: return "IDispatch*";
    case VT_VARIANT: return "VARIANT";
    case VT_PTR: return TypeText(owner, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      // An HREFTYPE has a meaning only within the type information that issued it, which is why
      // owner is handed down through the recursion.
      if (FAILED(owner->GetRefTypeInfo(type.hreftype, ref.out()))) return "?";
      return NameOf(ref.get());
    }
    default: return "VARTYPE(" + std::to_string(type.vt) + ")";
  }
}

// Both flags together give "in, out"; with neither the text is empty and the caller prints "[]".
std::string ParamFlags(USHORT flags) {
  std::string text;
  if (flags & PARAMFLAG_FIN) text = "in";
  if (flags & PARAMFLAG_FOUT) text += text.empty() ? "out" : ", out";
  return text;
}

// The constants are read through lVal, so they are taken to be 32-bit integers. Each VARDESC
// belongs to the type information and goes back through ReleaseVarDesc once its value is printed.
void PrintEnum(ITypeInfo* info, const TYPEATTR& attr) {
  std::printf("    typedef enum {\n");
  for (UINT i = 0; i < attr.cVars; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    Bstr name;
    UINT got = 0;
    info->GetNames(var->memid, name.out(), 1, &got);
    std::printf("        %s = %d%s\n", name.text().c_str(), static_cast<int>(var->lpvarValue->lVal),
                i + 1 < attr.cVars ? "," : "");
    info->ReleaseVarDesc(var);
  }
  std::printf("    } %s;\n\n", NameOf(info).c_str());
}

// Dual interfaces in their vtable form (HRESULT and the [out, retval]
// parameter), the event interface in its dispatch form.
void PrintInterface(ITypeInfo* info, const TYPEATTR& attr) {
  const bool dual = attr.wTypeFlags & TYPEFLAG_FDUAL;
  std::printf("    [\n        uuid(%s)%s\n    ]\n", GuidText(attr.guid).c_str(),
              dual ? ",\n        dual,\n        oleautomation" : "");
  if (dual)
    std::printf("    interface %s : IDispatch {\n", NameOf(info).c_str());
  else
    std::printf("    dispinterface %s {\n        methods:\n", NameOf(info).c_str());
  for (UINT i = 0; i < attr.cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    // GetNames returns strings that the caller must free: the member's name first, then those of
    // its parameters. Each is handed to a Bstr as its owner. The 16 places are for the member and
    // its parameters together.
    BSTR given[16] = {};
    UINT got = 0;
    info->GetNames(func->memid, given, 16, &got);
    Bstr names[16];
    for (UINT n = 0; n < got; ++n) *names[n].out() = given[n];
    std::string line = "[id(" + std::to_string(func->memid) + ")";
    if (func->invkind == INVOKE_PROPERTYGET) line += ", propget";
    if (func->invkind == INVOKE_PROPERTYPUT) line += ", propput";
    const std::string result = TypeText(info, func->elemdescFunc.tdesc);
    const bool returns = func->elemdescFunc.tdesc.vt != VT_VOID;
    line += "] " + std::string(dual ? "HRESULT" : (returns ? result : "void")) + " " +
            (got ? names[0].text() : "?") + "(";
    for (SHORT p = 0; p < func->cParams; ++p) {
      const ELEMDESC& e = func->lprgelemdescParam[p];
      if (p) line += ", ";
      // names[0] is the member itself, so parameter p is named by names[p + 1]. With got at 2,
      // parameter 0 has its name and parameter 1 is printed as "arg".
      line += "[" + ParamFlags(e.paramdesc.wParamFlags) + "] " + TypeText(info, e.tdesc) + " " +
              (static_cast<UINT>(p) + 1 < got ? names[p + 1].text() : "arg");
    }
    // The dispatch description holds the result as the return type, so the vtable form is rebuilt
    // here. A getter without parameters and with a long result ends in "([out, retval] long*
    // pVal)"; after other parameters a comma goes first.
    if (dual && returns)
      line += std::string(func->cParams ? ", " : "") + "[out, retval] " + result + "* pVal";
    line += ");";
    std::printf("        %s\n", line.c_str());
    info->ReleaseFuncDesc(func);
  }
  std::printf("    };\n\n");
}

void PrintClass(ITypeInfo* info, const TYPEATTR& attr) {
  Bstr help;
  info->GetDocumentation(-1, nullptr, help.out(), nullptr, nullptr);
  std::printf("    [\n        uuid(%s),\n        helpstring(\"%s\"),\n        control\n    ]\n",
              GuidText(attr.guid).c_str(), help.text().c_str());
  std::printf("    coclass %s {\n", NameOf(info).c_str());
  for (UINT i = 0; i < attr.cImplTypes; ++i) {
    HREFTYPE ref = 0;
    // Starts at 0, so an entry is printed as a plain interface unless the source flag is reported.
    // A source interface is one the control calls, which is how its events go out.
    INT flags = 0;
    ComPtr<ITypeInfo> itf;
    if (FAILED(info->GetRefTypeOfImplType(i, &ref)) || FAILED(info->GetRefTypeInfo(ref, itf.out())))
      continue;
    info->GetImplTypeFlags(i, &flags);
    std::printf(
        "        [%s] %s %s;\n", flags & IMPLTYPEFLAG_FSOURCE ? "default, source" : "default",
        flags & IMPLTYPEFLAG_FSOURCE ? "dispinterface" : "interface", NameOf(itf.get()).c_str());
  }
  std::printf("    };\n");
}

}  // namespace

// Exit status is 0 for the printed library, the help page or the version, 1 when the type
// information cannot be had, and 2 for an argument that is not known.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    if (arg == "--version") {
      std::printf("typelib-dump %s (video server client kit)\n", KIT_VERSION);
      return 0;
    }
    const bool help = arg == "--help" || arg == "-h";
    std::fprintf(
        help ? stdout : stderr,
        "Usage: typelib-dump\nPrints the type library of the Vistrel control as IDL text: every\n"
        "object, member, argument and enumeration constant that vsctl and the\n"
        "Python module reach by name.\n");
    return help ? 0 : 2;
  }
  // The control is created, not connected: its type information is all
  // that is read.
  std::string why;
  // Either step can fail, and why then holds the reason for the one message below. The host stays
  // in scope to the end of main, so the control is there while its library is read.
  const auto host = kit::host::ControlHost::Create(why);
  const ComPtr<ITypeLib> library =
      host ? kit::host::TypeLibraryOf(host->dispatch(), why) : ComPtr<ITypeLib>();
  if (!library) {
    std::fprintf(stderr, "typelib-dump: the control's type information is not available: %s\n",
                 why.c_str());
    return 1;
  }
  TLIBATTR* lib = nullptr;
  library->GetLibAttr(&lib);
  Bstr name, help;
  library->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr);
  std::printf(
      "[\n    uuid(%s),\n    version(%u.%u),\n    lcid(0x%04x),\n    helpstring(\"%s\")\n]\nlibrary %s\n{\n",
      GuidText(lib->guid).c_str(), lib->wMajorVerNum, lib->wMinorVerNum,
      static_cast<unsigned>(lib->lcid), help.text().c_str(), name.text().c_str());
  // Must come after the printf above, which still reads the fields of lib.
  library->ReleaseTLibAttr(lib);
  // Enumerations first, as they are used by the interfaces.
  for (const TYPEKIND pass : {TKIND_ENUM, TKIND_DISPATCH, TKIND_COCLASS}) {
    // The whole library is walked once for each kind, so the output is grouped by kind while the
    // library's own order is kept within a group.
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
      ComPtr<ITypeInfo> info;
      TYPEATTR* attr = nullptr;
      if (FAILED(library->GetTypeInfo(i, info.out())) || FAILED(info->GetTypeAttr(&attr))) continue;
      if (attr->typekind == pass) {
        if (pass == TKIND_ENUM) PrintEnum(info.get(), *attr);
        if (pass == TKIND_DISPATCH) PrintInterface(info.get(), *attr);
        if (pass == TKIND_COCLASS) PrintClass(info.get(), *attr);
      }
      // Each successful GetTypeAttr needs this release, also for a type that the current pass does
      // not print.
      info->ReleaseTypeAttr(attr);
    }
  }
  std::printf("};\n");
  return 0;
}
