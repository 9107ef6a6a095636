/*
 * Reads, writes and calls members of the control named by text, and turns what comes back into
 * JSON. Each request takes the same path: Resolve finds the interface in the type catalogue, the
 * member is looked up there by role, index and values are parsed into variants, and only then is
 * the host called. Failure sorts what the host reports into a CommandResult, and ToJson converts a
 * successful answer. ReadAllSettings walks the catalogue and sends every read through ReadSetting,
 * while DescribeCatalog uses the catalogue alone and needs no host. No state is kept here between
 * calls; failure details are held by the host.
 */
#include "camera/settings_access.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace kit::gateway {
namespace {

using host::InterfaceInfo;
using host::MemberInfo;
using host::MemberPath;
using host::MemberRole;
using host::ParamInfo;
using host::TypeCatalog;
using host::ValueKind;
using host::ValueType;
using host::Variant;

// Passwords are written through the API but never read back in the clear.
constexpr const char* kMasked = "****";

// Matches on the member's name alone, ignoring case and position, so "UserPassword" counts. The
// answer decides both the masking in ReadSetting and the "secret" mark in DescribeCatalog.
bool IsSecret(const std::string& member) {
  std::string lower = member;
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can become.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("password") != std::string::npos;
}

struct KindRow {
  ValueKind kind;
  const char* name;
};
constexpr KindRow kKinds[] = {{ValueKind::Short, "short"}, {ValueKind::Long, "long"},
                              {ValueKind::Bool, "bool"},   {ValueKind::Text, "text"},
                              {ValueKind::Enum, "enum"},   {ValueKind::Object, "object"}};

// A linear search of kKinds; a kind without a row there is described as "text", so a new ValueKind
// needs a row of its own.
const char* KindName(ValueKind kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row.name;
  return "text";
}

// "Object.Property" or "Object.Property[index]", resolved in the catalogue.
struct Target {
  MemberPath path;
  // Points into the catalogue and is not owned; Resolve sets it only on success.
  const InterfaceInfo* itf = nullptr;
  std::string index;  // "" when none was given
  // Kept apart from the text so that "Name[]", an index that is empty, differs from "Name", which
  // has none.
  bool has_index = false;
};

// Splits off the index, checks the remaining characters, then walks from the root interface to the
// one holding the member. It does not check that the member itself exists: each caller looks it up
// with the role it needs. At most one object may precede the member, and a bare "Member" is
// resolved on the root interface.
bool Resolve(const std::string& text, Target& target, std::string& why) {
  std::string body = text;
  if (!body.empty() && body.back() == ']') {
    const size_t open = body.find('[');
    if (open == std::string::npos) {
      why = "\"" + text + "\" has a ']' without '['";
      return false;
    }
    // For "Door.Level[2]", 13 characters with '[' at 10, this takes 13 - 10 - 2 = 1 character from
    // position 11, "2", and the body becomes "Door.Level".
    target.index = body.substr(open + 1, body.size() - open - 2);
    target.has_index = true;
    body = body.substr(0, open);
  }
  // The index is already cut off, so a bracket found here is misplaced: "Level[1]x" does not end
  // in ']' and is refused at its '['.
  for (unsigned char c : body)
    if (!std::isalnum(c) && c != '.' && c != '_') {
      why = "\"" + text + "\" is not an Object.Member name";
      return false;
    }
  target.path = MemberPath::Parse(body);
  if (target.path.member.empty() || target.path.objects.size() > 1 ||
      (target.path.objects.size() == 1 && target.path.objects[0].empty())) {
    why = "\"" + text + "\" is not an Object.Member name";
    return false;
  }
  const TypeCatalog& catalog = TypeCatalog::Control();
  const InterfaceInfo* itf = catalog.root();
  if (itf == nullptr) {
    why = "the control's type library is not available";
    return false;
  }
  for (const auto& object : target.path.objects) {
    const MemberInfo* m = itf->find(object, MemberRole::Get);
    const ParamInfo* r = m ? m->result() : nullptr;
    // One null stands for every way the step can fail: no such getter, a getter without a result,
    // a result that is no object, or an interface the catalogue lacks.
    itf = r && r->type.kind == ValueKind::Object ? catalog.find_interface(r->type.name) : nullptr;
    if (itf == nullptr) {
      why = "no object \"" + object + "\"";
      return false;
    }
    // The catalogue's own spelling reaches the member through IDispatch.
  }
  target.itf = itf;
  return true;
}

// JSON to a variant of `type`, refusing a JSON value of the wrong kind.
bool ToVariant(const nlohmann::json& value, const ValueType& type, Variant& out, std::string& why) {
  std::string text;
  // Each accepted value is first put into text, so that host::ParseValue does the final conversion
  // here just as it does for index texts. The cases only settle which JSON kinds fit the type.
  switch (type.kind) {
    case ValueKind::Short:
    case ValueKind::Long:
      // The JSON type decides, not the value: 5 passes, while 5.0 and "5" are refused.
      if (!value.is_number_integer()) {
        why = "a whole number is expected";
        return false;
      }
      text = value.dump();
      break;
    case ValueKind::Bool:
      if (!value.is_boolean()) {
        why = "true or false is expected";
        return false;
      }
      text = value.get<bool>() ? "true" : "false";
      break;
    case ValueKind::Enum:
      if (value.is_number_integer()) {
        text = value.dump();
      } else if (value.is_string()) {
        text = value.get<std::string>();
        // A number written as a string is refused, so 3 may stand for a constant but "3" may not.
        // Text that passes still goes to ParseValue together with the enum type.
        if (!TypeCatalog::Control().find_enum(type.name) || text.empty() ||
            std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-') {
          why = "\"" + text + "\" is not a constant of " + type.name;
          return false;
        }
      } else {
        why = "a constant of " + type.name + " is expected";
        return false;
      }
      break;
    case ValueKind::Text:
      if (!value.is_string()) {
        why = "a text is expected";
        return false;
      }
      text = value.get<std::string>();
      break;
    case ValueKind::Object: why = "an object cannot be written"; return false;
  }
  return host::ParseValue(text, &type, out, why);
}

// Handles empty, bool and text directly and brings everything else to a 32-bit integer. `type` may
// be null; it serves only to turn an enum's number into its constant's name, and a number without
// a name stays a number.
nlohmann::json ToJson(const Variant& value, const ValueType* type) {
  const VARIANT& v = value.raw();
  switch (v.vt) {
    case VT_EMPTY: return nullptr;
    case VT_BOOL: return v.boolVal != VARIANT_FALSE;
    case VT_BSTR: return vistrel::TextFromBstr(v.bstrVal);
    default: break;
  }
  Variant number;
  // The conversion goes into a separate variant, leaving the caller's value as it was; a value
  // that will not convert becomes JSON null.
  if (FAILED(VariantChangeType(number.get(), &v, 0, VT_I4))) return nullptr;
  const int n = number.raw().lVal;
  if (type != nullptr && type->kind == ValueKind::Enum)
    if (const auto* e = TypeCatalog::Control().find_enum(type->name))
      if (auto name = e->name_of(n)) return *name;
  return n;
}

// Both ends are valid values: WriteSetting refuses only what lies below min or above max.
struct Range {
  long min = 0;
  long max = 0;
};

// "range MIN..MAX", the type library's help string of a property with a
// range, on its put or its get.
std::optional<Range> RangeOf(const InterfaceInfo& itf, const std::string& member) {
  // The put's help string is tried first, so its range wins when both accessors give one.
  for (const MemberRole role : {MemberRole::Put, MemberRole::Get}) {
    const MemberInfo* m = itf.find(member, role);
    if (m == nullptr) continue;
    Range range;
    char tail = 0;
    // The trailing %c detects leftover text: "range 0..100" fills two fields and is accepted,
    // while "range 0..100 dB" fills three and is not taken as a range.
    if (std::sscanf(m->doc.c_str(), "range %ld..%ld%c", &range.min, &range.max, &tail) == 2)
      return range;
  }
  return std::nullopt;
}

std::string RangeText(const Range& range) {
  return "range " + std::to_string(range.min) + ".." + std::to_string(range.max);
}

// A failed call, told apart by what the control raised and answered.
CommandResult Failure(host::ControlHost& host, const std::string& why) {
  // Describes the host's last failure, so callers use it directly after the failed Get, Put or
  // Call. A nonzero code raised by the control takes precedence; the HRESULT is looked at only
  // when there is none.
  const host::ControlHost::Failure failure = host.last_failure();
  if (failure.code != 0) return CommandResult::Fail(CommandFailure::Device, why, failure.code);
  switch (failure.hresult) {
    case DISP_E_UNKNOWNNAME:
    case DISP_E_MEMBERNOTFOUND: return CommandResult::Fail(CommandFailure::UnknownMember, why);
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_BADPARAMCOUNT:
    case E_INVALIDARG: return CommandResult::Fail(CommandFailure::BadValue, why);
    default: return CommandResult::Fail(CommandFailure::Device, why);
  }
}

// The index argument of an indexed property, from its text.
bool IndexArgument(const MemberInfo& m, const Target& target, std::vector<Variant>& args,
                   std::string& why) {
  const auto inputs = m.inputs();
  // A put's last input is the value to write, so inputs of index and value leave one index wanted,
  // and a lone value leaves none. A put without inputs would wrap this unsigned subtraction, which
  // is why WriteSetting refuses one beforehand.
  const size_t wanted = m.role == MemberRole::Put ? inputs.size() - 1 : inputs.size();
  if (wanted == 0) {
    if (target.has_index) {
      why = target.path.text() + " takes no index";
      return false;
    }
    return true;
  }
  // Only a single index can be expressed in the path, so members wanting more end here too; the
  // message shows the first input's name in the brackets.
  if (wanted != 1 || !target.has_index) {
    why =
        target.path.text() + " needs an index: " + target.path.text() + "[" + inputs[0]->name + "]";
    return false;
  }
  Variant index;
  if (!host::ParseValue(target.index, &inputs[0]->type, index, why)) return false;
  args.push_back(index);
  return true;
}

// How many numbered indices are tried for an indexed property.
constexpr int kMaxNumberedIndex = 8;

// The index values of an indexed property, as its index text.
std::vector<std::string> IndexTexts(const ValueType& type) {
  // Stays empty for an index that is neither enumerated nor a whole number, so ReadAllSettings
  // leaves such a property out. Numbered ones yield "0" to "7", whether or not the object has that
  // many.
  std::vector<std::string> out;
  if (type.kind == ValueKind::Enum) {
    if (const auto* e = TypeCatalog::Control().find_enum(type.name))
      for (const auto& [name, value] : e->constants) out.push_back(name);
  } else if (type.kind == ValueKind::Short || type.kind == ValueKind::Long) {
    for (int i = 0; i < kMaxNumberedIndex; ++i) out.push_back(std::to_string(i));
  }
  return out;
}

}  // namespace

// A getter that returns an object is refused, since its value is a further interface and not a
// setting. A getter with no described result is still read, and its value is converted without a
// type.
CommandResult ReadSetting(host::ControlHost& host, const std::string& path) {
  Target target;
  std::string why;
  if (!Resolve(path, target, why)) return CommandResult::Fail(CommandFailure::UnknownMember, why);
  const MemberInfo* m = target.itf->find(target.path.member, MemberRole::Get);
  const ParamInfo* result = m ? m->result() : nullptr;
  if (m == nullptr || (result && result->type.kind == ValueKind::Object))
    return CommandResult::Fail(CommandFailure::UnknownMember,
                               "no readable setting " + target.path.text());
  std::vector<Variant> args;
  if (!IndexArgument(*m, target, args, why))
    return CommandResult::Fail(CommandFailure::BadValue, why);
  // The catalogue's spelling replaces the caller's before the host sees the path; writes and calls
  // do the same.
  target.path.member = m->name;
  Variant value;
  if (!host.Get(target.path, args, value, why)) return Failure(host, why);
  // Masked only after the read succeeded, so a failing read of a secret still reports its failure.
  if (IsSecret(m->name)) return CommandResult::Ok(kMasked);
  return CommandResult::Ok(ToJson(value, result ? &result->type : nullptr));
}

// The checks run from cheap to costly: name, index, JSON kind, range, and last the control itself.
CommandResult WriteSetting(host::ControlHost& host, const std::string& path,
                           const nlohmann::json& value) {
  Target target;
  std::string why;
  if (!Resolve(path, target, why)) return CommandResult::Fail(CommandFailure::UnknownMember, why);
  const MemberInfo* m = target.itf->find(target.path.member, MemberRole::Put);
  if (m == nullptr || m->inputs().empty())
    return CommandResult::Fail(CommandFailure::UnknownMember,
                               "no writable setting " + target.path.text());
  std::vector<Variant> args;
  if (!IndexArgument(*m, target, args, why))
    return CommandResult::Fail(CommandFailure::BadValue, why);
  Variant v;
  if (!ToVariant(value, m->inputs().back()->type, v, why))
    return CommandResult::Fail(CommandFailure::BadValue, target.path.text() + ": " + why);
  // A number outside the range the type library gives goes no further.
  const auto range = RangeOf(*target.itf, m->name);
  // With a range of 0..100, a 101 is answered here as BadValue and the host is not called. Values
  // that are not JSON integers, such as an enum constant's name, skip this test.
  if (range && value.is_number_integer() &&
      (value.get<long long>() < range->min || value.get<long long>() > range->max))
    return CommandResult::Fail(
        CommandFailure::BadValue,
        target.path.text() + ": " + value.dump() + " is outside its " + RangeText(*range),
        kControlInvalidParameter);  // what the control would raise
  // The value goes behind the index that IndexArgument may have added, matching the put's inputs,
  // where the value is last.
  args.push_back(v);
  target.path.member = m->name;
  if (host.Put(target.path, args, why)) return CommandResult::Ok();
  CommandResult failed = Failure(host, why);
  // Failure files any code raised by the control under Device; this one means the value was wrong,
  // so it is moved to BadValue and the valid range is added when known.
  if (failed.code == kControlInvalidParameter) {
    failed.failure = CommandFailure::BadValue;
    if (range) failed.message += " (valid " + RangeText(*range) + ")";
  }
  return failed;
}

CommandResult CallMethod(host::ControlHost& host, const std::string& path,
                         const nlohmann::json& arguments) {
  Target target;
  std::string why;
  // An index on a method resolves without an error text, hence the fallback message for an empty
  // `why`.
  if (!Resolve(path, target, why) || target.has_index)
    return CommandResult::Fail(CommandFailure::UnknownMember,
                               why.empty() ? "no method " + path : why);
  const MemberInfo* m = target.itf->find(target.path.member, MemberRole::Method);
  if (m == nullptr)
    return CommandResult::Fail(CommandFailure::UnknownMember, "no method " + target.path.text());
  if (!arguments.is_array() && !arguments.is_null())
    return CommandResult::Fail(CommandFailure::BadValue, "the arguments are a JSON array");
  const auto inputs = m->inputs();
  // Null arguments count as none, so a method without inputs can be called with either null or an
  // empty array.
  const size_t given = arguments.is_array() ? arguments.size() : 0;
  if (given != inputs.size())
    return CommandResult::Fail(
        CommandFailure::BadValue,
        target.path.text() + " takes " + std::to_string(inputs.size()) + " arguments");
  std::vector<Variant> args;
  for (size_t i = 0; i < given; ++i) {
    Variant v;
    if (!ToVariant(arguments[i], inputs[i]->type, v, why))
      return CommandResult::Fail(CommandFailure::BadValue,
                                 target.path.text() + " argument " + inputs[i]->name + ": " + why);
    args.push_back(v);
  }
  // [out] parameters other than the result come back by reference: give
  // each one a variant to fill.
  std::vector<std::unique_ptr<Variant>> outs;
  for (const auto& p : m->params)
    if (p.out && !p.retval) {
      // Each variant is allocated on its own so that its address holds while the vector grows;
      // `args` refers to these addresses, so `outs` must outlive the call.
      outs.push_back(std::make_unique<Variant>());
      Variant ref;
      ref.get()->vt = VT_BYREF | VT_VARIANT;
      ref.get()->pvarVal = outs.back()->get();
      args.push_back(ref);
    }
  target.path.member = m->name;
  Variant result;
  if (!host.Call(target.path, args, result, why)) return Failure(host, why);
  const ParamInfo* r = m->result();
  // With no [out] parameters the answer is the method's result itself. Otherwise it is an object
  // keyed by parameter name, and the result is not part of it.
  if (outs.empty()) return CommandResult::Ok(ToJson(result, r ? &r->type : nullptr));
  nlohmann::json out = nlohmann::json::object();
  // Counts through `outs` in step with the parameters, so the condition in this loop must stay the
  // same as in the one that filled it.
  size_t k = 0;
  for (const auto& p : m->params)
    if (p.out && !p.retval) out[p.name] = ToJson(*outs[k++], &p.type);
  return CommandResult::Ok(out);
}

// Covers the properties of the objects directly below the root, one level deep. A setting that
// fails to read is stored as its error and code in place of the value, so one refusal does not
// lose the rest.
CommandResult ReadAllSettings(host::ControlHost& host) {
  const TypeCatalog& catalog = TypeCatalog::Control();
  const InterfaceInfo* root = catalog.root();
  if (root == nullptr)
    return CommandResult::Fail(CommandFailure::Device,
                               "the control's type library is not available");
  nlohmann::json all = nlohmann::json::object();
  for (const auto& object : root->members) {
    const ParamInfo* r = object.result();
    if (object.role != MemberRole::Get || r == nullptr || r->type.kind != ValueKind::Object)
      continue;
    const InterfaceInfo* itf = catalog.find_interface(r->type.name);
    if (itf == nullptr) continue;
    nlohmann::json values = nlohmann::json::object();
    for (const auto& m : itf->members) {
      if (m.role != MemberRole::Get) continue;
      const ParamInfo* mr = m.result();
      if (mr != nullptr && mr->type.kind == ValueKind::Object) continue;
      const std::string name = object.name + "." + m.name;
      const auto inputs = m.inputs();
      if (inputs.empty()) {
        // Going back through the text path costs a second lookup but gives the same masking and
        // conversion as a single read.
        CommandResult one = ReadSetting(host, name);
        values[m.name] =
            one.ok() ? one.value : nlohmann::json{{"error", one.message}, {"code", one.code}};
        continue;
      }
      // An indexed one as {"INDEX": value, ...}: every constant of an
      // enumerated index; a numbered index until the object refuses one,
      // which ends its list.
      if (inputs.size() != 1) continue;
      const bool numbered = inputs[0]->type.kind != ValueKind::Enum;
      nlohmann::json by_index = nlohmann::json::object();
      for (const std::string& index : IndexTexts(inputs[0]->type)) {
        CommandResult one = ReadSetting(host, name + "[" + index + "]");
        // If index 3 is the first refused, the list holds "0" to "2". An enumerated index goes on
        // after a failure and records the error under that constant.
        if (!one.ok() && numbered) break;
        by_index[index] =
            one.ok() ? one.value : nlohmann::json{{"error", one.message}, {"code", one.code}};
      }
      // A numbered property that refuses index 0 has nothing to show and is left out altogether.
      if (!by_index.empty()) values[m.name] = by_index;
    }
    if (!values.empty()) all[object.name] = values;
  }
  return CommandResult::Ok(all);
}

// Get and put are separate members in the catalogue, so properties are first merged by name in a
// JSON object and then copied to a list. Without a type library the list of objects is empty.
nlohmann::json DescribeCatalog() {
  const TypeCatalog& catalog = TypeCatalog::Control();
  nlohmann::json objects = nlohmann::json::array();
  const InterfaceInfo* root = catalog.root();
  if (root == nullptr) return {{"objects", objects}};
  // Enum types also carry their constants, so a reader can offer the choices; an enum the
  // catalogue does not know gets an empty list.
  auto type_of = [&](const ValueType& type) {
    nlohmann::json t = {{"kind", KindName(type.kind)}};
    if (type.kind == ValueKind::Enum) {
      t["name"] = type.name;
      nlohmann::json choices = nlohmann::json::array();
      if (const auto* e = catalog.find_enum(type.name))
        for (const auto& [name, value] : e->constants)
          choices.push_back({{"name", name}, {"value", value}});
      t["choices"] = choices;
    }
    return t;
  };
  for (const auto& object : root->members) {
    const ParamInfo* r = object.result();
    if (object.role != MemberRole::Get || r == nullptr || r->type.kind != ValueKind::Object)
      continue;
    const InterfaceInfo* itf = catalog.find_interface(r->type.name);
    if (itf == nullptr) continue;
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json methods = nlohmann::json::array();
    for (const auto& m : itf->members) {
      if (m.role == MemberRole::Method) {
        nlohmann::json params = nlohmann::json::array();
        for (const auto& p : m.params)
          if (!p.retval)
            params.push_back({{"name", p.name}, {"out", p.out}, {"type", type_of(p.type)}});
        methods.push_back({{"name", m.name}, {"params", params}});
        continue;
      }
      // Creates the entry at the first accessor and finds it again at the second, so a property
      // with both ends up with "read" and "write" in one entry.
      nlohmann::json& entry = properties[m.name];
      const auto inputs = m.inputs();
      if (m.role == MemberRole::Get) {
        entry["read"] = true;
        if (const ParamInfo* mr = m.result()) entry["type"] = type_of(mr->type);
        if (!inputs.empty()) entry["index"] = type_of(inputs[0]->type);
      } else {
        entry["write"] = true;
        // The value's type is the last input of a put; any index comes before it, which is why the
        // index is described only when there is more than one input.
        if (!inputs.empty()) entry["type"] = type_of(inputs.back()->type);
        if (inputs.size() > 1) entry["index"] = type_of(inputs[0]->type);
      }
      if (IsSecret(m.name)) entry["secret"] = true;
      if (!m.doc.empty()) entry["doc"] = m.doc;
      if (const auto range = RangeOf(*itf, m.name))
        entry["range"] = {{"min", range->min}, {"max", range->max}};
    }
    nlohmann::json list = nlohmann::json::array();
    // Fills in false for the accessor that was not found, so each listed property has both flags.
    // The default JSON object keeps its keys sorted, so the list comes out ordered by name.
    for (auto& [name, p] : properties.items()) {
      p["name"] = name;
      p["read"] = p.value("read", false);
      p["write"] = p.value("write", false);
      list.push_back(p);
    }
    objects.push_back({{"name", object.name},
                       {"interface", itf->name},
                       {"properties", list},
                       {"methods", methods}});
  }
  return {{"objects", objects}};
}

}  // namespace kit::gateway
