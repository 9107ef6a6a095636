/*
 * Sets out the contract between a container and the control it embeds, as plain data layouts and
 * abstract interfaces with no method bodies. A container usually hands its IOleClientSite to
 * IOleObject, loads or initialises state through a persistence interface, then calls DoVerb. To
 * activate in place, the control turns to IOleInPlaceSite for the parent window and its
 * rectangles, and later changes arrive through IOleInPlaceObject. Tools read the control's
 * description through ITypeLib and ITypeInfo, whose descriptors must go back to the interface that
 * gave them. Callers reach methods by table slot, so reordering, inserting or removing a virtual
 * method breaks callers already built against this header.
 */
#pragma once
// The OLE hosting side of the COM stand-in: what a container needs to embed
// the control and what the control answers for besides IZelVSQTR. Type
// information (ITypeInfo, ITypeLib), class information, persistence to
// streams and storages, the embedding and in-place interfaces, view and data
// objects. Interfaces keep COM's slot order and names.
//
// Linux adaptations: a window handle (HWND) is an X11 window id (0: none); a
// device context (HDC) is an opaque pointer the control never draws into;
// messages (MSG) carry the X11 window and an event code.
#include "vistrel_com.h"

// ---------------------------------------------------------------------------
// Basic types of the hosting interfaces
// ---------------------------------------------------------------------------
using HWND = std::uint64_t;
using HDC = void*;
using HMENU = void*;
using HACCEL = void*;
using HOLEMENU = void*;
using HPALETTE = void*;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using OLE_COLOR = DWORD;
using HREFTYPE = DWORD;

// Right and bottom lie just outside the area, so the width is right - left: {10, 20, 330, 260} is
// 320 by 240. RECTL is an alias, not a separate type, so the compiler won't notice a mix-up of
// pixel and logical units.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using RECTL = RECT;
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPRECTL = RECT*;
using LPCRECTL = const RECT*;
struct POINT {
  LONG x;
  LONG y;
};
using POINTL = POINT;
struct SIZE {
  LONG cx;
  LONG cy;
};
using SIZEL = SIZE;
using LPSIZEL = SIZE*;
// Since hwnd is an X11 window id and not a pointer, zero is the value to test for "no window".
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// The top bit marks a failure, the next part the facility and the low 16 bits the code: 0x80040003
// is a failure, facility 4, code 3. The literals are unsigned because they exceed the positive
// range of a signed 32-bit HRESULT, hence the casts.
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);
constexpr HRESULT OLE_E_NOTRUNNING = static_cast<HRESULT>(0x80040005u);
constexpr HRESULT OLE_E_INVALIDRECT = static_cast<HRESULT>(0x8004000Du);
constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010u);
constexpr HRESULT OLE_E_USEREG = static_cast<HRESULT>(0x80040001u);
constexpr HRESULT OLEOBJ_E_NOVERBS = static_cast<HRESULT>(0x80040180u);
// The top bit is clear, so this counts as success. A caller that only tests for failure won't
// notice that the verb was unknown; it has to compare with this value.
constexpr HRESULT OLEOBJ_S_INVALIDVERB = static_cast<HRESULT>(0x00040181u);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
constexpr HRESULT DV_E_LINDEX = static_cast<HRESULT>(0x80040068u);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);
// Also a success code: it says that the canonical format is equivalent to the one asked about, so
// the caller can treat the two as one.
constexpr HRESULT DATA_S_SAMEFORMATETC = static_cast<HRESULT>(0x00040130u);
constexpr HRESULT VIEW_E_DRAW = static_cast<HRESULT>(0x80040140u);
// The storage codes use facility 3, and the low part of several is a Win32 error number:
// 0x80030002 ends in 2, file not found.
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);

// ---------------------------------------------------------------------------
// Interface identifiers
// ---------------------------------------------------------------------------
#define VISTREL_OLE_IID(name, d1, d2, d3, ...) \
  inline constexpr IID name = {d1, d2, d3, {__VA_ARGS__}};
// Each entry gives three numbers and then eight bytes, which the macro gathers as variable
// arguments to fill the inner array. The constants are inline, so every source file that includes
// the header shares one object per identifier.
VISTREL_OLE_IID(IID_ITypeInfo, 0x00020401, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_ITypeLib, 0x00020402, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IProvideClassInfo, 0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
                0x34, 0x1D, 0x07)
VISTREL_OLE_IID(IID_IProvideClassInfo2, 0xA6BC3AC0, 0xDBAA, 0x11CE, 0x9D, 0xE3, 0x00, 0xAA, 0x00,
                0x4B, 0xB8, 0x51)
VISTREL_OLE_IID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
                0x34, 0x1D, 0x07)
VISTREL_OLE_IID(IID_IPersistStorage, 0x0000010A, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IPersistPropertyBag, 0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00,
                0x4B, 0xB8, 0x51)
VISTREL_OLE_IID(IID_IObjectSafety, 0xCB5BDC81, 0x93C1, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C,
                0xD0, 0x64)
VISTREL_OLE_IID(IID_IStorage, 0x0000000B, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleObject, 0x00000112, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleClientSite, 0x00000118, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleWindow, 0x00000114, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleInPlaceObject, 0x00000113, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleInPlaceActiveObject, 0x00000117, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleInPlaceSite, 0x00000119, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IOleInPlaceObjectWindowless, 0x1C2056CC, 0x5EF4, 0x101B, 0x8B, 0xC8, 0x00, 0xAA,
                0x00, 0x3E, 0x3B, 0x29)
VISTREL_OLE_IID(IID_IOleControl, 0xB196B288, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
                0x1D, 0x07)
VISTREL_OLE_IID(IID_IOleControlSite, 0xB196B289, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
                0x1D, 0x07)
VISTREL_OLE_IID(IID_IViewObject, 0x0000010D, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IViewObject2, 0x00000127, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IViewObjectEx, 0x3AF24292, 0x0C96, 0x11CE, 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60,
                0x0A, 0xB8)
VISTREL_OLE_IID(IID_IQuickActivate, 0xCF51ED10, 0x62FE, 0x11CF, 0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03,
                0x48, 0x36)
VISTREL_OLE_IID(IID_IDataObject, 0x0000010E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
VISTREL_OLE_IID(IID_IAdviseSink, 0x0000010F, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
#undef VISTREL_OLE_IID

// ---------------------------------------------------------------------------
// Type information
// ---------------------------------------------------------------------------
class ITypeLib;
// Declared by name only: enough to pass pointers in the signatures below, but no method can be
// called through it without a definition.
class ITypeComp;

// The fixed 32-bit base keeps the size of structures that hold this enum, such as TYPEATTR,
// independent of the compiler's choice.
enum TYPEKIND : std::uint32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};
enum FUNCKIND : std::uint32_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
};
// Each kind is a single bit because the flags argument of Invoke can combine them: 1 | 2 = 3 asks
// for a method or a property read. A readable and writable property has two FUNCDESC entries with
// the same memid, told apart by this value.
enum INVOKEKIND : std::uint32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};
enum CALLCONV : std::uint32_t { CC_CDECL = 1, CC_STDCALL = 4 };
// Serves as the tag of the union in VARDESC: with VAR_CONST the value is behind lpvarValue, and
// with VAR_PERINSTANCE oInst is the member's offset.
enum VARKIND : std::uint32_t {
  VAR_PERINSTANCE = 0,
  VAR_STATIC = 1,
  VAR_CONST = 2,
  VAR_DISPATCH = 3
};
enum SYSKIND : std::uint32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// Further variant types that appear only in type descriptions.
constexpr VARTYPE VT_VOID = 24;
constexpr VARTYPE VT_HRESULT = 25;
// Adds one level of indirection and can be nested: a BSTR* parameter is a VT_PTR whose lptdesc
// leads to a TYPEDESC with VT_BSTR.
constexpr VARTYPE VT_PTR = 26;
constexpr VARTYPE VT_USERDEFINED = 29;

// Bits to be combined: an [out, retval] parameter carries 0x2 | 0x8 = 0xA. NONE is zero, so it can
// be compared with but not tested as a bit.
constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

// Bits of TYPEATTR::wTypeFlags. A dual, automation-compatible interface that can be dispatched
// carries 0x40 | 0x100 | 0x1000 = 0x1140.
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// Describes an interface's role within a coclass. Both bits together, 3, mark the default event
// interface, which the host implements and the control calls.
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;

// Check vt before touching the union: the two members share storage, and for simple types such as
// VT_HRESULT neither one means anything.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;  // VT_PTR
    HREFTYPE hreftype;  // VT_USERDEFINED
  };
  VARTYPE vt;
};
struct PARAMDESC {
  void* pparamdescex;
  USHORT wParamFlags;
};
struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};
// The two union members overlap, so writing paramdesc replaces idldesc. Fill in just one of them
// for an element.
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};
// The counts bound the index arguments of ITypeInfo: with cFuncs = 5, GetFuncDesc takes 0 to 4.
// cVars does the same for GetVarDesc, and cImplTypes for GetRefTypeOfImplType and
// GetImplTypeFlags. tdescAlias has a meaning only for TKIND_ALIAS.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};
// lprgelemdescParam points to cParams elements; the return type is apart from them in
// elemdescFunc. By COM's convention oVft is a byte offset, not a slot number: the first own method
// of a dual interface follows the seven of IDispatch, so with 8-byte pointers it is at 7 * 8 = 56.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;
    VARIANT* lpvarValue;  // VAR_CONST
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// Descriptors stay the property of the type information: each successful GetTypeAttr, GetFuncDesc
// or GetVarDesc is paired with its Release call on the same object, not with CoTaskMemFree. There
// is no virtual destructor here, as one would take up table slots; lifetime is governed by
// Release.
class ITypeInfo : public IUnknown {
 public:
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  // The first name is the member's own and its parameters follow in order. count tells how many of
  // the maxNames places were filled, and the caller frees those strings.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
  // Following a base or implemented interface takes two steps: this gives a reference number, and
  // GetRefTypeInfo turns it into an ITypeInfo. The number has a meaning only for the type
  // information that issued it.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) = 0;
  // A memid of -1 asks about the type itself and not one of its members. The returned strings
  // belong to the caller.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dllName, BSTR* name,
                              WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  // The index is the type's position in its library, so passing it to GetTypeInfo of the returned
  // library leads back to this type.
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;
};

class ITypeLib : public IUnknown {
 public:
  // Returns the count itself, not an HRESULT, so it can't report a failure. Valid indexes for
  // GetTypeInfo run from 0 to this count minus one.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  // found works both ways: on entry it holds the room in infos and memids, on return the number of
  // matches. Each ITypeInfo handed out is a reference the caller must release.
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* memids,
                           USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

class IProvideClassInfo : public IUnknown {
 public:
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

// Lets a host get the identifier of the default event interface in one call, with
// GUIDKIND_DEFAULT_SOURCE_DISP_IID, instead of searching the coclass for the entry flagged default
// and source.
class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;
};

// A counted array of identifiers, allocated with CoTaskMemAlloc.
struct CAUUID {
  ULONG cElems;
  // One block holds the whole array, so the caller frees this pointer once and not element by
  // element.
  GUID* pElems;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// ---------------------------------------------------------------------------
// Storages
// ---------------------------------------------------------------------------
constexpr DWORD STGM_READ = 0x0;
// The access modes are the values 0, 1 and 2 of a two-bit field, not separate flags. STGM_READ is
// zero and can't be tested with a mask; compare mode & 3 instead. Create, exclusive, read and
// write together give 0x1000 | 0x10 | 0x2 = 0x1012.
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_CREATE = 0x1000;
constexpr DWORD STGM_DIRECT = 0x0;
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGC_DEFAULT = 0;

class IEnumSTATSTG;

// A storage: a folder of named streams (and storages). The stand-ins keep
// their streams in memory or as the files of a directory.
class IStorage : public IUnknown {
 public:
  virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                               IStream** stream) = 0;
  virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2,
                             IStream** stream) = 0;
  virtual HRESULT CreateStorage(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                IStorage** storage) = 0;
  virtual HRESULT OpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, LPOLESTR* exclude,
                              DWORD reserved, IStorage** storage) = 0;
  virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, LPOLESTR* excludeNames,
                         IStorage* target) = 0;
  virtual HRESULT MoveElementTo(LPCOLESTR name, IStorage* target, LPCOLESTR newName,
                                DWORD flags) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                               IEnumSTATSTG** elements) = 0;
  virtual HRESULT DestroyElement(LPCOLESTR name) = 0;
  virtual HRESULT RenameElement(LPCOLESTR oldName, LPCOLESTR newName) = 0;
  virtual HRESULT SetElementTimes(LPCOLESTR name, const FILETIME* ctime, const FILETIME* atime,
                                  const FILETIME* mtime) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

// The calls form a protocol: InitNew for a fresh object or Load for a saved one comes first, and
// not both. After Save the object must leave the storage unwritten until SaveCompleted arrives.
class IPersistStorage : public IPersist {
 public:
  // S_OK means changed and S_FALSE unchanged. Both are success codes, so the answer has to be
  // compared and not just tested for failure.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  // sameAsLoad tells whether the target is the storage the object was loaded from, in which case
  // unchanged streams need not be written again.
  virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  // The object must release the storage and any streams it holds from it. It gets a storage again
  // through the argument of SaveCompleted.
  virtual HRESULT HandsOffStorage() = 0;
};

extern "C" {
// A stream over a file, opened for reading and writing (`create`: made
// empty first). STG_E_FILENOTFOUND when it cannot be opened.
VISTREL_API HRESULT CreateFileStream(const char* path, BOOL create, IStream** stream);
// A storage whose streams live in memory.
VISTREL_API HRESULT CreateMemoryStorage(IStorage** storage);
// A storage over a directory (created when missing): each stream is a file
// of the directory, written at once.
VISTREL_API HRESULT CreateDirectoryStorage(const char* path, IStorage** storage);
}

// ---------------------------------------------------------------------------
// Data transfer and advise sinks
// ---------------------------------------------------------------------------
constexpr DWORD DVASPECT_CONTENT = 1;
// The aspects are single bits so that SetAdvise can watch several at once: content and icon are 1
// | 4 = 5. Calls such as Draw and GetExtent take one at a time.
constexpr DWORD DVASPECT_THUMBNAIL = 2;
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;
constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

struct DVTARGETDEVICE;
struct LOGPALETTE;
class IMoniker;
class IEnumFORMATETC;
class IEnumSTATDATA;
class IEnumOLEVERB;
class IDropTarget;
class IBindCtx;

// A request and a description in one: cfFormat says what the data is, tymed in which kinds of
// medium it may come, as bits that can be combined. An lindex of -1 stands for the whole object.
struct FORMATETC {
  WORD cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
// tymed tells what data refers to, so read it first. By COM's rule a null pUnkForRelease leaves
// the receiver to free the medium itself; otherwise the receiver calls Release on that object.
struct STGMEDIUM {
  DWORD tymed;
  void* data;
  IUnknown* pUnkForRelease;
};

// The notifications return nothing: a sink can't refuse one, and the sender learns of no failure.
class IAdviseSink : public IUnknown {
 public:
  virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void OnRename(IMoniker* moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;
};

class IDataObject : public IUnknown {
 public:
  // Here the object supplies the medium and the caller frees it afterwards, whereas for
  // GetDataHere the caller brings a medium and the object only fills it.
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  // With release set, a successful call passes ownership of the medium to the object; after a
  // failure it is still the caller's to free.
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  // The number written to connection is what DUnadvise needs, so the caller has to keep it for as
  // long as the sink is connected.
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;
};

// ---------------------------------------------------------------------------
// Embedding and in-place activation
// ---------------------------------------------------------------------------
class IOleContainer;
class IOleInPlaceFrame;
class IOleInPlaceUIWindow;

// Verbs from zero up are the object's own, with zero as the default action; the negative ones have
// a fixed meaning for all objects.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;
constexpr LONG OLEIVERB_PROPERTIES = -7;

constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

constexpr DWORD USERCLASSTYPE_FULL = 1;
constexpr DWORD USERCLASSTYPE_SHORT = 2;
constexpr DWORD USERCLASSTYPE_APPNAME = 3;

// Bits that GetMiscStatus and QACONTROL::dwMiscStatus report. All five together give 0x20191.
constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
// Asks the container to call SetClientSite before it loads or initialises the object, so that
// ambient properties can already be read at that time.
constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

constexpr DWORD VIEWSTATUS_OPAQUE = 0x1;
constexpr DWORD VIEWSTATUS_SOLIDBKGND = 0x2;
constexpr DWORD HITRESULT_OUTSIDE = 0;
// COM has further values between OUTSIDE and HIT, so test for equality with this one and not for
// nonzero.
constexpr DWORD HITRESULT_HIT = 3;

class IOleClientSite : public IUnknown {
 public:
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT GetContainer(IOleContainer** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

class IOleObject : public IUnknown {
 public:
  // The object keeps a reference to the site while the container keeps one to the object, so the
  // two hold each other alive. Passing null before the last release breaks that cycle.
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  // For the in-place verbs, parent and posRect say where the control is to appear, and site is the
  // client site to activate in. msg is the event that led to the verb, and may be null when there
  // was none.
  virtual HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, HWND parent,
                         LPCRECT posRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
  // By COM's convention extents are in hundredths of a millimetre, not pixels. An inch is 2540
  // units, so at 96 dots per inch 320 pixels become 320 * 2540 / 96, about 8467.
  virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT Unadvise(DWORD connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** advises) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;
};

class IOleWindow : public IUnknown {
 public:
  // The answer depends on the side asked: an in-place object gives its own window, an in-place
  // site the window that is to be its parent.
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  // Leaving the in-place state includes leaving the UI-active one, so an object that is still
  // UI-active has to do the work of UIDeactivate first.
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // posRect is the full place of the control and clipRect the limit of what may show; the visible
  // part is their intersection. With {0, 0, 320, 240} and {0, 0, 200, 1000} that is {0, 0, 200,
  // 240}. The picture is scaled to posRect, not to the visible part.
  virtual HRESULT SetObjectRects(LPCRECT posRect, LPCRECT clipRect) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;
};

class IOleInPlaceObjectWindowless : public IOleInPlaceObject {
 public:
  // Two answers come back: the HRESULT says whether the message was handled, S_FALSE leaving it to
  // the container, and result holds the value the message itself returns.
  virtual HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT GetDropTarget(IDropTarget** target) = 0;
};

class IOleInPlaceActiveObject : public IOleWindow {
 public:
  // S_OK means that the key was used up and S_FALSE that the container should go on with it; a
  // test for failure alone would confuse the two.
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
};

struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};

// The container's side of in-place activation: it gives the parent window
// (GetWindow) and the control's place in it (GetWindowContext).
class IOleInPlaceSite : public IOleWindow {
 public:
  // The site calls follow the activation in order: this question, OnInPlaceActivate, then
  // OnUIActivate if the control takes the user interface too. On the way out OnUIDeactivate comes
  // before OnInPlaceDeactivate.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // frame and doc come back as references the control must release. doc is null when the document
  // window is the frame window itself. The caller sets frameInfo->cb before the call.
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                   LPRECT posRect, LPRECT clipRect,
                                   OLEINPLACEFRAMEINFO* frameInfo) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  // A request and not a report: the control asks for a new place and waits for the container to
  // answer with SetObjectRects, which may carry a different rectangle.
  virtual HRESULT OnPosRectChange(LPCRECT posRect) = 0;
};

struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

class IOleControl : public IUnknown {
 public:
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* msg) = 0;
  // A dispid of -1 means that several properties may have changed, so the control has to read
  // again every ambient value it uses.
  virtual HRESULT OnAmbientPropertyChange(DISPID dispid) = 0;
  // Freezes nest: each call with TRUE needs its own call with FALSE, so a control counts them and
  // resumes events when the count is back to zero.
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;
};

// The container's side of a control: told when the control gets the focus.
class IOleControlSite : public IUnknown {
 public:
  // Sent when the result of GetControlInfo is no longer current, so that the container asks for it
  // again.
  virtual HRESULT OnControlInfoChanged() = 0;
  virtual HRESULT LockInPlaceActive(BOOL lock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** control) = 0;
  // Converts either way, as flags direct: one point is the input and the other receives the
  // result, so both pointers must be valid.
  virtual HRESULT TransformCoords(POINTL* himetric, POINT* container, DWORD flags) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) = 0;
  virtual HRESULT OnFocus(BOOL gotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;
};

class IViewObject : public IUnknown {
 public:
  // keepGoing, if given, is called now and then with keepGoingArg during a long drawing; a return
  // of FALSE tells the object to stop.
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                       HDC targetDevice, HDC drawDevice, LPCRECTL bounds, LPCRECTL windowBounds,
                       BOOL (*keepGoing)(ULONG_PTR), ULONG_PTR keepGoingArg) = 0;
  virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                              HDC targetDevice, LOGPALETTE** colors) = 0;
  // freeze receives a number that identifies this freeze, and Unfreeze takes it back.
  virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
  virtual HRESULT Unfreeze(DWORD freeze) = 0;
  // There is one place for a view sink and no connection number: a new sink replaces the earlier
  // one, and null removes it. Use IOleObject::Advise for several sinks.
  virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;
};

class IViewObject2 : public IViewObject {
 public:
  // Differs from IOleObject::GetExtent in its parameters, so a class that implements both
  // interfaces needs two overrides; one does not stand in for the other.
  virtual HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) = 0;
};

struct DVEXTENTINFO {
  ULONG cb;
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};

class IViewObjectEx : public IViewObject2 {
 public:
  virtual HRESULT GetRect(DWORD aspect, LPRECTL rect) = 0;
  virtual HRESULT GetViewStatus(DWORD* status) = 0;
  virtual HRESULT QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint,
                                DWORD* hit) = 0;
  virtual HRESULT QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint,
                               DWORD* hit) = 0;
  virtual HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                                   HDC targetDevice, DVEXTENTINFO* info, LPSIZEL size) = 0;
};

// What a container hands a control in one call instead of several.
struct QACONTAINER {
  // The caller sets this to the size of the structure before the call, so that the receiver can
  // tell which layout it was given.
  ULONG cbSize;
  IOleClientSite* pClientSite;
  // The interface pointers are lent for the call: a control that goes on using one takes its own
  // reference.
  IAdviseSink* pAdviseSink;
  IUnknown* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  void* pFont;
  void* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  void* pBindHost;
  void* pOleControlSite;
  void* pServiceProvider;
};
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  // Identifies the connection made for pUnkEventSink. The container needs it to disconnect later,
  // as it made no Advise call of its own that would have returned one.
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

class IQuickActivate : public IUnknown {
 public:
  // Takes the place of separate calls for the client site, the sinks and the status bits:
  // container is the input, and control is filled in on return. Loading or initialising the state
  // is still a separate step.
  virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT SetContentExtent(LPSIZEL size) = 0;
  virtual HRESULT GetContentExtent(LPSIZEL size) = 0;
};

// Memory for [out] arrays the caller frees (CAUUID, GetUserType).
extern "C" {
// The two sides of an interface may be built with different allocators, so memory handed across it
// comes from this one function.
VISTREL_API void* CoTaskMemAlloc(std::size_t size);
// Accepts memory from CoTaskMemAlloc, not from new or malloc. Strings of type BSTR have a release
// function of their own and don't belong here.
VISTREL_API void CoTaskMemFree(void* memory);
}
