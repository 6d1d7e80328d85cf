// The schema, read once into a tree of nodes, and the walk of a value against it with the
// reader, so each fault is named by the value's path.
#include <kivext/json/schema_check.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace kivext::json {

namespace {

// Schemas nest a few levels; a deeper one is refused rather than read by deep recursion.
constexpr int kMaxSchemaDepth = 64;
// Longest number, in bytes, that a type fault quotes; a longer one is called just "number", which
// keeps messages short.
constexpr std::size_t kShownNumber = 32;

// The schema's type names, as bits; kInteger is a number without fraction or exponent.
enum TypeBit : unsigned {
  // Distinct powers of two, so a list of types is kept by or-ing them: string and null give 16 | 1
  // = 17.
  kNullBit = 1,
  kBoolBit = 2,
  kIntegerBit = 4,
  kNumberBit = 8,
  kStringBit = 16,
  kArrayBit = 32,
  kObjectBit = 64,
};

// The match is exact and case matters. An unknown name gives nullopt, which parseType turns into
// an error at the name's offset.
std::optional<unsigned> typeBit(std::string_view name) {
  if (name == "null") return kNullBit;
  if (name == "boolean") return kBoolBit;
  if (name == "integer") return kIntegerBit;
  if (name == "number") return kNumberBit;
  if (name == "string") return kStringBit;
  if (name == "array") return kArrayBit;
  if (name == "object") return kObjectBit;
  return std::nullopt;
}

// Never gives kIntegerBit, because the kind alone does not tell whole numbers apart; checkValue
// adds that bit after looking at the text.
unsigned kindBit(Kind k) {
  switch (k) {
    case Kind::kNull:
      return kNullBit;
    case Kind::kBool:
      return kBoolBit;
    case Kind::kNumber:
      return kNumberBit;
    case Kind::kString:
      return kStringBit;
    case Kind::kArray:
      return kArrayBit;
    case Kind::kObject:
      return kObjectBit;
  }
  // Reached only for a value outside the enumerators; zero matches no type, so such a kind would
  // be refused wherever a type is set.
  return 0;
}

// Returns whether the number's text has neither fraction nor exponent: an integer is what the
// binder reads into an integer member, so 1.0 and 1e3 are numbers here, though whole, and a
// call the check lets through never fails to decode for its form.
bool wholeNumber(std::string_view raw) {
  // Goes by spelling, not by value: 1.0 and 1e2 are not whole here, though both equal integers.
  return raw.find_first_of(".eE") == std::string_view::npos;
}

// Gives faults found here the same "at offset N: " beginning that the reader's own messages have.
Error errorAt(std::size_t offset, std::string_view what) {
  return Error{"at offset " + std::to_string(offset) + ": " + std::string(what),
               ErrorCode::kDecode};
}

// The prefix lets a caller tell a fault in the schema from one in a checked value.
Error schemaError(const Error& err) {
  return Error{"schema: " + err.message, ErrorCode::kDecode};
}

// Writes a number for a rule's text as the writer would in the schema (1 as 1, 0.5 as 0.5).
std::string numberText(double v) {
  Writer w;
  w.Double(v);
  return w.take();
}

}  // namespace

namespace schema_detail {

// The rules of one schema object. A rule that was not given leaves its field empty, and checking
// then passes over it. The tree is filled while parsing and only read afterwards.
struct CheckNode {
  // Declared here and defined below because a Property contains a CheckNode by value, which is
  // incomplete until this struct ends. The vector may name the incomplete type as long as it is
  // complete before its members are used.
  struct Property;

  unsigned types = 0;                // 0: any type
  std::string typeText;              // "string", "integer or null", for the rule's text
  std::vector<Property> properties;  // sorted by key
  // Kept in the schema's order, which decides which missing key is reported first.
  std::vector<std::string> required;
  // Null without an items rule. A pointer is needed since a node cannot contain itself.
  std::unique_ptr<CheckNode> items;
  // Kept apart from the lists: an empty enum leaves both of them empty and still has to refuse
  // every value.
  bool hasEnum = false;
  std::vector<std::string> enumStrings;  // decoded
  std::vector<std::string> enumOthers;   // compact bytes of every other value
  std::string enumText;                  // "\"list\", \"add\""
  // Both bounds are inclusive.
  std::optional<double> minimum;
  std::optional<double> maximum;

  const CheckNode* property(std::string_view key) const;
};

struct CheckNode::Property {
  std::string key;
  CheckNode node;
};

// A binary search, so it relies on parseProperties leaving the list sorted and free of duplicates.
// Returns null for a key without rules. The pointer goes into the vector and holds while the tree
// is unchanged.
const CheckNode* CheckNode::property(std::string_view key) const {
  auto at = std::lower_bound(properties.begin(), properties.end(), key,
                             [](const Property& p, std::string_view k) { return p.key < k; });
  if (at == properties.end() || at->key != key) return nullptr;
  return &at->node;
}

}  // namespace schema_detail

namespace {

using Node = schema_detail::CheckNode;

// Declared ahead because parseProperties and parseNode call each other.
Status parseNode(Reader& r, Node& node);

// Reads the next value, a string, and calls use with it and its offset.
template <class Use>
Status readString(Reader& r, Use&& use) {
  Result<Kind> k = r.Peek();
  if (!k) return k.error();
  if (*k != Kind::kString) return r.KindMismatch("string", *k);
  // Peek has already moved past whitespace, so this is the opening quote, and it has to be taken
  // before the read moves on.
  const std::size_t at = r.offset();
  std::string s;
  if (Status st = r.ReadString(s); !st) return st;
  return use(std::move(s), at);
}

// Reads an array of strings, calling use with each and its offset.
template <class Use>
Status readStrings(Reader& r, Use&& use) {
  if (Status st = r.BeginArray(); !st) return st;
  for (;;) {
    Result<bool> more = r.NextElement();
    if (!more) return more.error();
    if (!*more) return {};
    // use is passed on as an lvalue, not forwarded, because it is called again for the next
    // element.
    if (Status st = readString(r, use); !st) return st;
  }
}

// Accepts one name or a list of names. For ["string","null"] the bits become 16 | 1 and the text
// "string or null", which later messages quote as it stands.
Status parseType(Reader& r, Node& node) {
  auto add = [&](std::string name, std::size_t at) -> Status {
    std::optional<unsigned> bit = typeBit(name);
    if (!bit) return errorAt(at, "unknown type \"" + name + "\"");
    node.types |= *bit;
    if (!node.typeText.empty()) node.typeText += " or ";
    node.typeText += name;
    return {};
  };
  Result<Kind> kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == Kind::kString) return readString(r, add);
  if (*kind != Kind::kArray) return r.KindMismatch("string or array", *kind);
  return readStrings(r, add);
}

Status parseProperties(Reader& r, Node& node) {
  if (Status st = r.BeginObject(); !st) return st;
  std::string key;
  for (;;) {
    Result<bool> more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) break;
    Node child;
    if (Status st = parseNode(r, child); !st) return st;
    // The key is copied, as NextKey refills the same string on the next round; the child is fresh
    // in each round and can be moved.
    node.properties.push_back(Node::Property{key, std::move(child)});
  }
  // A key given twice: the later one wins, as in every object the reader fills.
  std::stable_sort(node.properties.begin(), node.properties.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  // Running unique from the back keeps the last of equal keys, provided the sort above was stable.
  // With a (string), b, a (integer) the sorted order is a, a, b; seen from the back, b and the
  // integer a are kept and packed towards the end. last.base() is then the first one kept, and
  // what lies before it is erased.
  auto last = std::unique(node.properties.rbegin(), node.properties.rend(),
                          [](const auto& a, const auto& b) { return a.key == b.key; });
  node.properties.erase(node.properties.begin(), last.base());
  return {};
}

Status parseRequired(Reader& r, Node& node) {
  // A key listed twice is stored twice; checkObject marks both entries, so this changes nothing in
  // the outcome.
  return readStrings(r, [&](std::string key, std::size_t) -> Status {
    node.required.push_back(std::move(key));
    return {};
  });
}

Status parseEnum(Reader& r, Node& node) {
  if (Status st = r.BeginArray(); !st) return st;
  // Set as soon as the array opens, so that an enum without elements counts as a rule too.
  node.hasEnum = true;
  for (;;) {
    Result<bool> more = r.NextElement();
    if (!more) return more.error();
    if (!*more) return {};
    Result<std::string_view> raw = r.ReadRaw();
    if (!raw) return raw.error();
    std::string compact;
    // The compact form removes differences of whitespace, so {"a":[1]} in the schema matches { "a"
    // : [ 1 ] } in a value. It also supplies the text for the message.
    if (Status st = AppendCompact(compact, *raw); !st) return st;
    if (!node.enumText.empty()) node.enumText += ", ";
    node.enumText += compact;
    if (!raw->empty() && raw->front() == '"') {
      Reader one(*raw);
      if (Status st = one.ReadString(node.enumStrings.emplace_back()); !st) return st;
    } else {
      node.enumOthers.push_back(std::move(compact));
    }
  }
}

Status parseNumber(Reader& r, std::optional<double>& out) {
  Result<double> v = r.ReadDouble();
  if (!v) return v.error();
  // Assigned only after a good read; a keyword given again simply replaces the earlier bound.
  out = *v;
  return {};
}

// Reads one schema object keyword by keyword, in whatever order they come. It calls itself for
// items and, through parseProperties, for members; the depth limit that Parse gives the reader
// also bounds this recursion.
Status parseNode(Reader& r, Node& node) {
  Result<Kind> kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind != Kind::kObject) return r.KindMismatch("object", *kind);
  if (Status st = r.BeginObject(); !st) return st;
  std::string key;
  for (;;) {
    Result<bool> more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) return {};
    Status st;
    if (key == "type") {
      // Keywords that add to a field clear it first, so that a repeated one replaces the earlier
      // instead of joining it. Without this, "string" and then "integer" would allow both.
      node.types = 0;
      node.typeText.clear();
      st = parseType(r, node);
    } else if (key == "properties") {
      node.properties.clear();
      st = parseProperties(r, node);
    } else if (key == "required") {
      node.required.clear();
      st = parseRequired(r, node);
    } else if (key == "items" && r.Peek().ok() && *r.Peek() == Kind::kObject) {
      node.items = std::make_unique<Node>();
      st = parseNode(r, *node.items);
    } else if (key == "enum") {
      node.enumStrings.clear();
      node.enumOthers.clear();
      node.enumText.clear();
      st = parseEnum(r, node);
    } else if (key == "minimum") {
      st = parseNumber(r, node.minimum);
    } else if (key == "maximum") {
      st = parseNumber(r, node.maximum);
    } else {
      // Unknown keywords set no rule, but their values have to be passed over to reach the next
      // key.
      st = r.Skip();
    }
    if (!st) return st;
  }
}

// The faults of one value, in the order of its text, named by path and rule; the first
// kMaxShown... are kept as text, the rest only counted, so a huge value with a fault in every
// element costs a count, not a text per fault.
class FaultList {
 public:
  explicit FaultList(std::size_t shown) : limit_(shown) {}

  void add(const Path& path, std::string_view rule) {
    if (out_.shown.size() >= limit_) {
      ++out_.more;
      return;
    }
    std::string text = path.Text();
    if (!text.empty()) text += ": ";
    text += rule;
    out_.shown.push_back(std::move(text));
  }

  SchemaFaults take() { return std::move(out_); }

 private:
  std::size_t limit_;
  SchemaFaults out_;
};

// The walk returns only the reader's failures: text that is no JSON stops it. Faults of the
// schema's rules go to the list and the walk goes on past them.

// Checks the value of one kind against the rules that look at its bytes: enum, bounds.
Status checkScalar(std::string_view raw, Kind kind, const Node& node, const Path& path,
                   FaultList& faults) {
  if (node.hasEnum) {
    bool found = false;
    if (kind == Kind::kString) {
      std::string text;
      Reader one(raw);
      if (Status st = one.ReadString(text); !st) return AtPath(st.error(), path);
      found = std::find(node.enumStrings.begin(), node.enumStrings.end(), text) !=
              node.enumStrings.end();
    } else {
      std::string compact;
      if (Status st = AppendCompact(compact, raw); !st) return AtPath(st.error(), path);
      found = std::find(node.enumOthers.begin(), node.enumOthers.end(), compact) !=
              node.enumOthers.end();
    }
    if (!found) faults.add(path, "expected one of " + node.enumText);
  }
  if (kind == Kind::kNumber && (node.minimum || node.maximum)) {
    Reader one(raw);
    Result<double> v = one.ReadDouble();
    if (!v) return AtPath(v.error(), path);
    if (node.minimum && *v < *node.minimum) {
      faults.add(path, "expected at least " + numberText(*node.minimum));
    }
    if (node.maximum && *v > *node.maximum) {
      faults.add(path, "expected at most " + numberText(*node.maximum));
    }
  }
  return {};
}

Status checkValue(Reader& r, const Node& node, const Path& path, FaultList& faults);

Status checkObject(Reader& r, const Node& node, const Path& path, FaultList& faults) {
  if (Status st = r.BeginObject(); !st) return AtPath(st.error(), path);
  std::vector<bool> seen(node.required.size(), false);
  std::string key;
  for (;;) {
    Result<bool> more = r.NextKey(key);
    if (!more) return AtPath(more.error(), path);
    if (!*more) break;
    for (std::size_t i = 0; i < node.required.size(); ++i) {
      if (node.required[i] == key) seen[i] = true;
    }
    const Path member = path.Key(key);
    const Node* child = node.property(key);
    Status st = child != nullptr ? checkValue(r, *child, member, faults)
                                 : bind_detail::named(r.Skip(), member);
    if (!st) return st;
  }
  // A missing key is named when its object ends, in the schema's order of "required".
  for (std::size_t i = 0; i < node.required.size(); ++i) {
    if (!seen[i]) faults.add(path.Key(node.required[i]), "required");
  }
  return {};
}

Status checkArray(Reader& r, const Node& items, const Path& path, FaultList& faults) {
  if (Status st = r.BeginArray(); !st) return AtPath(st.error(), path);
  for (std::size_t i = 0;; ++i) {
    Result<bool> more = r.NextElement();
    if (!more) return AtPath(more.error(), path);
    if (!*more) return {};
    if (Status st = checkValue(r, items, path.Index(i), faults); !st) return st;
  }
}

Status checkValue(Reader& r, const Node& node, const Path& path, FaultList& faults) {
  Result<Kind> kind = r.Peek();
  if (!kind) return AtPath(kind.error(), path);
  if (*kind == Kind::kObject && (!node.properties.empty() || !node.required.empty()) &&
      (node.types == 0 || (node.types & kObjectBit) != 0) && !node.hasEnum) {
    return checkObject(r, node, path, faults);
  }
  if (*kind == Kind::kArray && node.items && (node.types == 0 || (node.types & kArrayBit) != 0) &&
      !node.hasEnum) {
    return checkArray(r, *node.items, path, faults);
  }
  Result<std::string_view> raw = r.ReadRaw();
  if (!raw) return AtPath(raw.error(), path);
  if (node.types != 0) {
    unsigned bit = kindBit(*kind);
    // A whole number is an integer and a number both.
    if (bit == kNumberBit && wholeNumber(*raw)) bit |= kIntegerBit;
    if ((node.types & bit) == 0) {
      std::string found(KindName(*kind));
      // A number that is no integer is shown, when short, so the fraction or exponent shows.
      if (*kind == Kind::kNumber && (node.types & kIntegerBit) != 0 &&
          raw->size() <= kShownNumber) {
        found = *raw;
      }
      // A value of another type breaks no further rule worth naming.
      faults.add(path, "expected " + node.typeText + ", found " + found);
      return {};
    }
  }
  return checkScalar(*raw, *kind, node, path, faults);
}

}  // namespace

// Either the entire schema is read or an error is returned, never a partial check. Finish refuses
// text after the schema object.
Result<SchemaCheck> SchemaCheck::Parse(std::string_view schema) {
  auto root = std::make_shared<schema_detail::CheckNode>();
  Reader r(schema, kMaxSchemaDepth);
  if (Status st = parseNode(r, *root); !st) return schemaError(st.error());
  if (Status st = r.Finish(); !st) return schemaError(st.error());
  return SchemaCheck(std::move(root));
}

SchemaFaults SchemaCheck::Faults(std::string_view value, const Path& path,
                                 std::size_t shown) const {
  FaultList faults(shown);
  Reader r(value);
  Status st = checkValue(r, *root_, path, faults);
  if (st) st = bind_detail::named(r.Finish(), path);
  if (!st) {
    // Text that is no JSON: its one fault is where the text breaks, by offset, since the
    // value has no path there; what the walk found before it would be checked again anyway.
    SchemaFaults broken;
    broken.shown.push_back(st.error().message);
    return broken;
  }
  return faults.take();
}

Status SchemaCheck::Check(std::string_view value, const Path& path) const {
  SchemaFaults faults = Faults(value, path, kMaxShownFaults);
  if (faults.shown.empty()) return {};
  std::string text;
  for (const std::string& f : faults.shown) {
    if (!text.empty()) text += "; ";
    text += f;
  }
  if (faults.more > 0) text += "; and " + std::to_string(faults.more) + " more";
  return Error{std::move(text), ErrorCode::kDecode};
}

}  // namespace kivext::json
