/*
 * Turns a JSON text or file into virtual card descriptions. The work has two passes: the first
 * reads the cards in file order and checks each value as it goes, the second turns names that
 * point at other pins, filters and nodes into numbers. That split lets a pin refer to a card that
 * comes later in the file. Between the passes the open references wait in FPending and FQuirks,
 * addressed by position in FCards. A value that breaks a rule ends the read with
 * EkyxVirtualCardJsonError, whose message carries the source and the path of that value, so no
 * partly read list is returned.
 */
#include "lib/VirtualCard/kyxVirtualCardJson.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

#include "lib/RTL/ksGUIDs.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Json.h"

namespace kyx {

namespace {

// A reference as the file spells it, still unchecked. An empty Card means the card that holds the
// reference, and Path is kept so that a name that is not found can still be reported at its place
// in the file.
struct TvcJsonRef {
  std::string Path;
  std::string Card;
  std::string Filter;
  std::string Name;
};

// What a pin or a card names elsewhere in the file, resolved once every card
// is read.
struct TvcJsonPending {
  // Positions instead of pointers: the vectors of cards, filters and pins still grow after this is
  // recorded, and growing may move their elements.
  size_t Card = 0;
  size_t Filter = 0;
  size_t Pin = 0;
  // Stays empty when the pin has no "physicalConnection"; PendingResolve then leaves the cleared
  // link alone.
  std::optional<TvcJsonRef> Physical;
  std::vector<TvcJsonRef> PathNodes;
};

// A quirk whose kind, property and value are final, while its filter and node are still names.
// QuirkResolve fills in their numbers and then copies Quirk into the card.
struct TvcJsonPendingQuirk {
  size_t Card = 0;
  TkyxVirtualCardQuirk Quirk;
  std::string Path;
  std::string Filter;
  // Unset when the quirk names no node. That differs from an empty name, which is looked up and
  // fails.
  std::optional<std::string> Node;
};

class TvcJsonReader {
public:
  explicit TvcJsonReader(std::string ASource)
      : FSource(std::move(ASource)), FDefaults(kyxVirtualCard_DefaultDescription()) {}

  // Runs both passes. The second may start only when the last card is in FCards, because from then
  // on the vectors keep their size and a reference may point forward as well as back.
  std::vector<TkyxVirtualCardJsonCard> Read(const TJsonValue& ARoot) {
    const TJsonValue& root = Object(ARoot, "the top level", {"cards"});
    const TJsonValue& cards = Array(Required(root, "the top level", "cards"), "cards");
    if (cards.Items().empty()) Fail("cards", "lists no card");
    for (size_t i = 0; i < cards.Items().size(); ++i) CardRead(cards.Items()[i], Index("cards", i));
    for (const TvcJsonPending& p : FPending) PendingResolve(p);
    for (TvcJsonPendingQuirk& q : FQuirks) QuirkResolve(q);
    // A member is not moved by a plain return, so without the move the whole list would be copied.
    // It leaves FCards spent, so a reader serves one Read.
    return std::move(FCards);
  }

private:
  // Builds messages such as "my.json: cards[0].filters[1].reference: is empty". Being noreturn, it
  // lets Choice, Guid, NameFind and FilterFind end in a call to it without a return value.
  [[noreturn]] void Fail(const std::string& APath, const std::string& AWhat) const {
    throw EkyxVirtualCardJsonError(FSource + ": " + APath + ": " + AWhat);
  }

  static std::string Index(const std::string& APath, size_t AIndex) {
    return APath + "[" + std::to_string(AIndex) + "]";
  }
  // The top level has a description instead of a path, so its keys stand alone: "cards" stays
  // "cards", while "name" under "cards[0]" becomes "cards[0].name".
  static std::string Member(const std::string& APath, const std::string& AKey) {
    return APath == "the top level" ? AKey : APath + "." + AKey;
  }

  void KindCheck(const TJsonValue& AValue, const std::string& APath, bool AOk, TJsonKind AWanted) const {
    // The caller passes the outcome of its own test in AOk; AWanted serves the message alone. The
    // accessors that follow such a check rely on the kind being right.
    if (!AOk)
      Fail(APath, std::string("is ") + TJsonValue::KindName(AValue.Kind()) + ", not " + TJsonValue::KindName(AWanted));
  }

  // AValue as an object whose keys are all among AKeys.
  const TJsonValue& Object(const TJsonValue& AValue, const std::string& APath,
                           std::initializer_list<const char*> AKeys) const {
    // The kind has to be settled before the members are walked.
    KindCheck(AValue, APath, AValue.IsObject(), TJsonKind::Object);
    for (const auto& [key, value] : AValue.Members()) {
      (void)value;
      // An unknown key is an error, so a misspelt optional key cannot pass unnoticed and leave its
      // default in place. The message lists the accepted keys.
      if (std::none_of(AKeys.begin(), AKeys.end(), [&](const char* k) { return key == k; })) {
        std::string known;
        for (const char* k : AKeys) known += (known.empty() ? "" : ", ") + std::string(k);
        Fail(Member(APath, key), "unknown key (known: " + known + ")");
      }
    }
    // The same object comes back, so a caller can check and bind it in one expression. The
    // reference lives as long as the parsed JSON does.
    return AValue;
  }
  const TJsonValue& Array(const TJsonValue& AValue, const std::string& APath) const {
    KindCheck(AValue, APath, AValue.IsArray(), TJsonKind::Array);
    return AValue;
  }
  // Reports a missing key at the path of the object that should hold it, since the key has no
  // place of its own. The kind of the value is left to the caller.
  const TJsonValue& Required(const TJsonValue& AObject, const std::string& APath, const char* AKey) const {
    const TJsonValue* v = AObject.Find(AKey);
    if (v == nullptr) Fail(APath, std::string("the key \"") + AKey + "\" is missing");
    return *v;
  }
  std::string String(const TJsonValue& AValue, const std::string& APath) const {
    KindCheck(AValue, APath, AValue.IsString(), TJsonKind::String);
    return AValue.StringGet();
  }
  bool Bool(const TJsonValue& AValue, const std::string& APath) const {
    KindCheck(AValue, APath, AValue.IsBool(), TJsonKind::Bool);
    return AValue.BoolGet();
  }
  // Returns a whole number within AMinimum and AMaximum, both included. The narrowing casts in
  // Cardinal, Long and Pair depend on this check.
  int64_t Integer(const TJsonValue& AValue, const std::string& APath, int64_t AMinimum, int64_t AMaximum) const {
    if (!AValue.IsInteger()) {
      // A number such as 1.5 gets its own message; what is no number at all goes to KindCheck,
      // which throws here because its AOk is false.
      if (AValue.IsNumber()) Fail(APath, "is no whole number");
      KindCheck(AValue, APath, false, TJsonKind::Integer);
    }
    const int64_t v = AValue.IntegerGet();
    if (v < AMinimum || v > AMaximum)
      Fail(APath, std::to_string(v) + " is outside " + std::to_string(AMinimum) + " to " + std::to_string(AMaximum));
    return v;
  }
  // Accepts 0 to 4294967295, so the cast loses nothing; -1 fails instead of wrapping round to the
  // highest value.
  uint32_t Cardinal(const TJsonValue& AValue, const std::string& APath) const {
    return static_cast<uint32_t>(Integer(AValue, APath, 0, std::numeric_limits<uint32_t>::max()));
  }
  // A Windows error code the host takes for a failed request. 0 is success;
  // ERROR_MORE_DATA and ERROR_IO_PENDING read as success or as a request
  // still running, and ERROR_NO_MORE_ITEMS shares its number with the
  // pending status of an overlapped record. Codes beyond 16 bits lose their
  // upper bits on their way into a result.
  uint32_t FailureCode(const TJsonValue& AValue, const std::string& APath) const {
    // Cardinal has already refused negative numbers, so the tests below deal with unsigned values.
    // As an example, 5 passes, while 0 and 65536 fail.
    const uint32_t code = Cardinal(AValue, APath);
    if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA || code == ERROR_NO_MORE_ITEMS || code == ERROR_IO_PENDING ||
        code > 0xFFFF)
      Fail(APath, std::to_string(code) + " is not a failure code");
    return code;
  }
  int32_t Long(const TJsonValue& AValue, const std::string& APath) const {
    return static_cast<int32_t>(
        Integer(AValue, APath, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
  // Calls AEach(item, its path) for each item of the array AObject holds
  // under AKey, when it holds one.
  template <class TEach>
  void Each(const TJsonValue& AObject, const std::string& APath, const char* AKey, TEach AEach) {
    // A missing key and an empty array both lead to no call of AEach. Callers to whom the
    // difference matters test for it themselves, as PinRead does for "dataRanges" and PropertyRead
    // for "channels".
    const TJsonValue* list = AObject.Find(AKey);
    if (list == nullptr) return;
    const std::string path = Member(APath, AKey);
    Array(*list, path);
    for (size_t i = 0; i < list->Items().size(); ++i) AEach(list->Items()[i], Index(path, i));
  }

  // The last of AItems (read from APath) is named as no other is.
  template <class TItem>
  void NameUniqueCheck(const std::vector<TItem>& AItems, const std::string& APath, const char* AKind) const {
    // Call it right after each push_back: it compares the new item with the earlier ones only, and
    // back() needs at least one item. Empty names may repeat, because NameFind never matches an
    // empty name.
    const std::string& name = AItems.back().Name;
    for (size_t j = 0; j + 1 < AItems.size(); ++j)
      if (!name.empty() && AItems[j].Name == name)
        Fail(Member(APath, "name"), std::string("the ") + AKind + " \"" + name + "\" is described twice");
  }

  // One of AChoices (the value is its index).
  uint32_t Choice(const TJsonValue& AValue, const std::string& APath,
                  std::initializer_list<std::pair<const char*, uint32_t>> AChoices) const {
    // The text must match exactly, case included. The result is the number paired with the name,
    // so "out" gives KSPIN_DATAFLOW_OUT. The names gathered on the way serve the message, which is
    // reached only after the whole list was tried.
    const std::string text = String(AValue, APath);
    std::string known;
    for (const auto& [name, value] : AChoices) {
      if (text == name) return value;
      known += (known.empty() ? "" : ", ") + std::string(name);
    }
    Fail(APath, "\"" + text + "\" is not one of " + known);
  }

  // A GUID in braces, or a name of the GUID table in one of ACategories
  // (checked in order).
  TGUID Guid(const TJsonValue& AValue, const std::string& APath, std::initializer_list<const char*> ACategories) {
    // A leading brace decides the reading: such text is parsed as a GUID and never looked up,
    // other text is looked up and never parsed.
    const std::string text = String(AValue, APath);
    TGUID guid{};
    if (!text.empty() && text.front() == '{') {
      if (!TryStringToGUID(text, guid)) Fail(APath, "\"" + text + "\" is no GUID");
      return guid;
    }
    // The name table is made at the first name that needs it and then kept for the reader's life,
    // so a file that writes its GUIDs in braces does without it.
    if (!FNames) FNames = GUIDNamesCreate();
    // The outer loop runs over the categories, so a name present in two of them resolves to the
    // category listed first, wherever the entries stand in the table.
    for (const char* category : ACategories) {
      // This name is answered here instead of from the table, and only where the caller admits the
      // "pin" category.
      if (std::string_view(category) == "pin" && text == "PINNAME_CAPTURE") return CkyxVC_PINNAME_CAPTURE;
      for (int32_t i = 0; i < FNames->Count(); ++i) {
        const TkyxGUIDName* name = FNames->ItemGet(i);
        if (name->Category() == category && name->InternalName() == text) return name->GUID;
      }
    }
    Fail(APath, "\"" + text + "\" names no known GUID");
  }

  // Reads one card and appends it to FCards. References found in its pins and quirks are queued
  // and not yet checked.
  void CardRead(const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& card = Object(AValue, APath, {"name", "connected", "filters", "quirks"});
    TkyxVirtualCardJsonCard out;
    // What the default description holds beside its name and filters is kept, since the JSON has
    // no keys for it. The default filters are dropped so that only those of the file appear.
    out.Description = FDefaults;
    out.Description.Filters.clear();
    const std::string namePath = Member(APath, "name");
    out.Description.Name = String(Required(card, APath, "name"), namePath);
    const std::string& name = out.Description.Name;
    // The emptiness test is needed because all_of is true for an empty string. "card_1" passes,
    // "Card 1" fails for its capital and its space. PendingResolve later passes this name on for
    // the symbolic link.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }))
      Fail(namePath, "\"" + name + "\" is not made of lower-case letters, digits and '_' alone");
    // Compared before the card is added, so it does not meet itself. Unique names make the search
    // in PendingResolve unambiguous.
    for (const TkyxVirtualCardJsonCard& other : FCards)
      if (other.Description.Name == name) Fail(namePath, "the card \"" + name + "\" is described twice");
    if (const TJsonValue* v = card.Find("connected")) out.Connected = Bool(*v, Member(APath, "connected"));
    // The card goes in before its filters are read, because FilterRead finds it by its number. The
    // reference "name" refers to the moved string from here on and must not be used again.
    FCards.push_back(std::move(out));
    const size_t cardIndex = FCards.size() - 1;

    const std::string filtersPath = Member(APath, "filters");
    const TJsonValue& filters = Array(Required(card, APath, "filters"), filtersPath);
    if (filters.Items().empty()) Fail(filtersPath, "lists no filter");
    for (size_t i = 0; i < filters.Items().size(); ++i)
      FilterRead(cardIndex, filters.Items()[i], Index(filtersPath, i));

    Each(card, APath, "quirks", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      QuirkRead(cardIndex, AItem, AItemPath);
    });
  }

  // Builds the filter in a local and appends it to the card at the end. The reference to the card
  // stays valid meanwhile, since no card is added while filters are read.
  void FilterRead(size_t ACard, const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& filter = Object(
        AValue, APath, {"reference", "name", "interfaceClass", "aliases", "categories", "pins", "nodes", "connections"});
    TkyxVirtualCardDescription& card = FCards[ACard].Description;
    TkyxVirtualCardFilter out;
    out.Reference = String(Required(filter, APath, "reference"), Member(APath, "reference"));
    if (out.Reference.empty()) Fail(Member(APath, "reference"), "is empty");
    // References are unique within a card only; two cards may use the same one, as FilterFind
    // searches a single card.
    for (const TkyxVirtualCardFilter& other : card.Filters)
      if (other.Reference == out.Reference)
        Fail(Member(APath, "reference"), "the filter \"" + out.Reference + "\" is described twice");
    if (const TJsonValue* v = filter.Find("name")) out.Name = String(*v, Member(APath, "name"));
    // There is no JSON key for the component identifier, so each filter read here gets that of the
    // default card's wave filter.
    out.ComponentId = FDefaults.Filters[CkyxVirtualCard_WaveFilter].ComponentId;
    if (const TJsonValue* v = filter.Find("interfaceClass"))
      out.InterfaceClass = Guid(*v, Member(APath, "interfaceClass"), {"category"});
    out.InterfaceAliases = GuidList(filter, APath, "aliases", {"category"});
    out.Categories = GuidList(filter, APath, "categories", {"category"});

    Each(filter, APath, "pins", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      TvcJsonPending pending;
      pending.Card = ACard;
      // The filter is not in the card yet, so the present count is the number it will get. The
      // same holds for the pin on the next line, which is why both are taken before the push_back.
      pending.Filter = card.Filters.size();
      pending.Pin = out.Pins.size();
      out.Pins.push_back(PinRead(AItem, AItemPath, std::move(pending)));
      NameUniqueCheck(out.Pins, AItemPath, "pin");
    });
    Each(filter, APath, "nodes", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      out.Nodes.push_back(NodeRead(AItem, AItemPath));
      NameUniqueCheck(out.Nodes, AItemPath, "node");
    });
    // Connections come last because ConnectionRead looks up names in the pins and nodes gathered
    // above. The order of the keys in the file does not matter.
    Each(filter, APath, "connections", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      out.Connections.push_back(ConnectionRead(out, AItem, AItemPath));
    });
    card.Filters.push_back(std::move(out));
  }

  std::vector<TGUID> GuidList(const TJsonValue& AObject, const std::string& APath, const char* AKey,
                              std::initializer_list<const char*> ACategories) {
    std::vector<TGUID> out;
    Each(AObject, APath, AKey, [&](const TJsonValue& AItem, const std::string& AItemPath) {
      out.push_back(Guid(AItem, AItemPath, ACategories));
    });
    return out;
  }

  // Starts from a pin of the default card and replaces what the JSON states. APending arrives with
  // the pin's position filled in and is queued only if the pin refers to something.
  TkyxVirtualCardPin PinRead(const TJsonValue& AValue, const std::string& APath, TvcJsonPending APending) {
    const TJsonValue& pin = Object(AValue, APath,
                                   {"name", "dataFlow", "communication", "category", "dataRanges",
                                    "physicalConnection", "jacks", "pathNodes", "endpoint"});
    const uint32_t communication =
        Choice(Required(pin, APath, "communication"), Member(APath, "communication"),
               {{"none", KSPIN_COMMUNICATION_NONE},
                {"sink", KSPIN_COMMUNICATION_SINK},
                {"source", KSPIN_COMMUNICATION_SOURCE},
                {"both", KSPIN_COMMUNICATION_BOTH},
                {"bridge", KSPIN_COMMUNICATION_BRIDGE}});
    // "sink", "source" and "both" count as streaming and start from the default render pin; "none"
    // and "bridge" start from the default render bridge pin. Fields without a key, and data ranges
    // that are not given, therefore come from the matching kind of pin.
    const bool streaming = communication != KSPIN_COMMUNICATION_NONE && communication != KSPIN_COMMUNICATION_BRIDGE;
    const TkyxVirtualCardFilter& wave = FDefaults.Filters[CkyxVirtualCard_WaveFilter];
    TkyxVirtualCardPin out =
        wave.Pins[streaming ? CkyxVirtualCard_WavePinRender : CkyxVirtualCard_WavePinRenderBridge];
    out.Communication = communication;
    // Links, path nodes, jacks and endpoint information must come from the JSON alone. Without
    // these resets the pin would keep whatever the default pin carries.
    out.PhysicalConnectionLink.clear();
    out.PhysicalConnectionPin = 0;
    out.PathNodes.clear();
    out.Jacks.clear();
    out.EndpointInfo.reset();
    out.DataFlow = Choice(Required(pin, APath, "dataFlow"), Member(APath, "dataFlow"),
                          {{"in", KSPIN_DATAFLOW_IN}, {"out", KSPIN_DATAFLOW_OUT}});
    out.Category = KSCATEGORY_AUDIO;
    if (const TJsonValue* v = pin.Find("category")) out.Category = Guid(*v, Member(APath, "category"), {"pin", "node", "category"});
    // Required: the default pin's name would otherwise stand for it.
    out.Name = String(Required(pin, APath, "name"), Member(APath, "name"));

    // The test tells a missing key from an empty list: without the key the default pin's ranges
    // stay, while [] leaves the pin with no range.
    if (pin.Find("dataRanges") != nullptr) {
      out.DataRanges.clear();
      Each(pin, APath, "dataRanges", [&](const TJsonValue& AItem, const std::string& AItemPath) {
        out.DataRanges.push_back(DataRangeRead(AItem, AItemPath));
      });
      // The constrained ranges follow the new ones; otherwise they would still be those of the
      // default pin.
      out.ConstrainedDataRanges = out.DataRanges;
    }
    Each(pin, APath, "jacks", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      out.Jacks.push_back(JackRead(AItem, AItemPath));
    });
    if (const TJsonValue* v = pin.Find("endpoint")) out.EndpointInfo = EndpointInfoRead(*v, Member(APath, "endpoint"));
    if (const TJsonValue* v = pin.Find("physicalConnection")) {
      const std::string path = Member(APath, "physicalConnection");
      // The physical connection may lead to another card, so "card" is allowed here. Path nodes
      // below belong to the pin's own card, and a "card" key there is refused as unknown.
      APending.Physical = RefRead(*v, path, "pin", true);
    }
    Each(pin, APath, "pathNodes", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      APending.PathNodes.push_back(RefRead(AItem, AItemPath, "node", false));
    });
    // A pin without references is not queued, as there is nothing left to resolve for it.
    if (APending.Physical || !APending.PathNodes.empty()) FPending.push_back(std::move(APending));
    return out;
  }

  // {"card": ..., "filter": ..., "<AKind>": name}; the card only when
  // AOtherCard.
  TvcJsonRef RefRead(const TJsonValue& AValue, const std::string& APath, const char* AKind, bool AOtherCard) {
    // The set of allowed keys depends on AOtherCard. Where "card" is not allowed, Object has
    // already failed on it, so the search for it below finds nothing and Card stays empty.
    const TJsonValue& ref =
        AOtherCard ? Object(AValue, APath, {"card", "filter", AKind}) : Object(AValue, APath, {"filter", AKind});
    TvcJsonRef out;
    out.Path = APath;
    if (const TJsonValue* v = ref.Find("card")) out.Card = String(*v, Member(APath, "card"));
    out.Filter = String(Required(ref, APath, "filter"), Member(APath, "filter"));
    out.Name = String(Required(ref, APath, AKind), Member(APath, AKind));
    return out;
  }

  // Reads one audio range. Both pairs include their ends, so "bits": [16, 24] admits 16 and 24,
  // and a single value is written twice, as in [16, 16].
  TkyxVirtualCardDataRange DataRangeRead(const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& range = Object(AValue, APath, {"subFormat", "maximumChannels", "bits", "frequency"});
    const std::string subPath = Member(APath, "subFormat");
    const std::string sub = String(Required(range, APath, "subFormat"), subPath);
    TGUID subFormat{};
    if (sub == "PCM")
      subFormat = KSDATAFORMAT_SUBTYPE_PCM;
    else if (sub == "IEEE_FLOAT")
      subFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    else
      Fail(subPath, "\"" + sub + "\" is not one of PCM, IEEE_FLOAT");
    const uint32_t channels = Cardinal(Required(range, APath, "maximumChannels"), Member(APath, "maximumChannels"));
    // Cardinal lets 0 through, but a range needs at least one channel.
    if (channels == 0) Fail(Member(APath, "maximumChannels"), "is 0");
    const auto [bitsLow, bitsHigh] = Pair(Required(range, APath, "bits"), Member(APath, "bits"), 8, 64);
    const auto [rateLow, rateHigh] = Pair(Required(range, APath, "frequency"), Member(APath, "frequency"), 1,
                                          std::numeric_limits<uint32_t>::max());
    return kyxVirtualCard_AudioRange(subFormat, channels, bitsLow, bitsHigh, rateLow, rateHigh);
  }

  // [low, high] with AMinimum <= low <= high <= AMaximum.
  std::pair<uint32_t, uint32_t> Pair(const TJsonValue& AValue, const std::string& APath, uint32_t AMinimum,
                                     uint32_t AMaximum) {
    Array(AValue, APath);
    if (AValue.Items().size() != 2) Fail(APath, "is no pair [lowest, highest]");
    // Both limits are 32-bit unsigned values, so a number that passed Integer fits the cast.
    // [48000, 44100] passes both range checks and fails on the order below.
    const auto low = static_cast<uint32_t>(Integer(AValue.Items()[0], Index(APath, 0), AMinimum, AMaximum));
    const auto high = static_cast<uint32_t>(Integer(AValue.Items()[1], Index(APath, 1), AMinimum, AMaximum));
    if (low > high) Fail(APath, "the lowest is above the highest");
    return {low, high};
  }

  // {"icon": theme name, "defaultRank": integer}, both optional.
  TKsEndpointInfo EndpointInfoRead(const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& endpoint = Object(AValue, APath, {"icon", "defaultRank"});
    TKsEndpointInfo out;
    if (const TJsonValue* v = endpoint.Find("icon")) out.IconName = String(*v, Member(APath, "icon"));
    // The limits are those of the 64-bit type itself, so the check here comes down to the value
    // being a whole number.
    if (const TJsonValue* v = endpoint.Find("defaultRank"))
      out.DefaultRank = Integer(*v, Member(APath, "defaultRank"), std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max());
    return out;
  }

  KSJACK_DESCRIPTION JackRead(const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& jack = Object(AValue, APath, {"channelMask", "color", "connectionType", "location", "general",
                                                    "port", "connected"});
    // Zeroed first, so an optional key that is absent leaves 0: a jack without "connected" reads
    // as unplugged, one without "color" as 0.
    KSJACK_DESCRIPTION out{};
    out.ChannelMapping = Cardinal(Required(jack, APath, "channelMask"), Member(APath, "channelMask"));
    if (const TJsonValue* v = jack.Find("color")) {
      const std::string path = Member(APath, "color");
      const std::string text = String(*v, path);
      // The form is checked in full before std::stoul, which would otherwise stop at the first
      // wrong character, accept a sign or throw an exception of its own. The cast to unsigned char
      // is needed because isxdigit is undefined for negative values.
      const bool hex = text.size() == 7 && text[0] == '#' &&
                       std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
      if (!hex) Fail(path, "\"" + text + "\" is not \"#RRGGBB\"");
      // "#00FF80" becomes 0x00FF80, which is 65408: red ends up in the highest of the three bytes
      // and blue in the lowest.
      out.Color = static_cast<uint32_t>(std::stoul(text.substr(1), nullptr, 16));
    }
    if (const TJsonValue* v = jack.Find("connectionType")) out.ConnectionType = Cardinal(*v, Member(APath, "connectionType"));
    if (const TJsonValue* v = jack.Find("location")) out.GeoLocation = Cardinal(*v, Member(APath, "location"));
    if (const TJsonValue* v = jack.Find("general")) out.GenLocation = Cardinal(*v, Member(APath, "general"));
    if (const TJsonValue* v = jack.Find("port")) out.PortConnection = Cardinal(*v, Member(APath, "port"));
    if (const TJsonValue* v = jack.Find("connected")) out.IsConnected = Bool(*v, Member(APath, "connected")) ? 1 : 0;
    return out;
  }

  TkyxVirtualCardNode NodeRead(const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& node = Object(AValue, APath, {"name", "type", "properties"});
    TkyxVirtualCardNode out;
    out.Type = Guid(Required(node, APath, "type"), Member(APath, "type"), {"node"});
    // The name is optional, but connections, path nodes and quirks cannot refer to a node without
    // one.
    if (const TJsonValue* v = node.Find("name")) out.Name = String(*v, Member(APath, "name"));
    Each(node, APath, "properties", [&](const TJsonValue& AItem, const std::string& AItemPath) {
      out.Properties.push_back(PropertyRead(AItem, AItemPath));
      // Comparing the Id is enough, because PropertyRead gives each property the same set. The
      // loop leaves out the last item, the one just added.
      for (size_t j = 0; j + 1 < out.Properties.size(); ++j)
        if (out.Properties[j].Id == out.Properties.back().Id)
          Fail(Member(AItemPath, "property"), "the property is described twice");
    });
    return out;
  }

  // Shared by node properties and quirks, so that both accept the same names.
  uint32_t PropertyId(const TJsonValue& AValue, const std::string& APath) const {
    return Choice(AValue, APath,
                  {{"VOLUMELEVEL", KSPROPERTY_AUDIO_VOLUMELEVEL},
                   {"MUTE", KSPROPERTY_AUDIO_MUTE},
                   {"AGC", KSPROPERTY_AUDIO_AGC},
                   {"MUX_SOURCE", KSPROPERTY_AUDIO_MUX_SOURCE}});
  }

  // Settles the kind first, then the range, then the values, since each step depends on the one
  // before.
  TkyxVirtualCardNodeProperty PropertyRead(const TJsonValue& AValue, const std::string& APath) {
    const TJsonValue& property =
        Object(AValue, APath, {"property", "channels", "master", "minimum", "maximum", "step"});
    TkyxVirtualCardNodeProperty out;
    out.Set = KSPROPSETID_Audio;
    out.Id = PropertyId(Required(property, APath, "property"), Member(APath, "property"));
    const bool isBool = out.Id == KSPROPERTY_AUDIO_MUTE || out.Id == KSPROPERTY_AUDIO_AGC;
    out.Kind = isBool ? TkyxVirtualCardValueKind::Bool : TkyxVirtualCardValueKind::Long;
    if (isBool) {
      out.Minimum = 0;
      out.Maximum = 1;
      // Mute and AGC have the fixed range 0 to 1, so a range key is refused instead of being
      // ignored.
      for (const char* key : {"minimum", "maximum", "step"})
        if (property.Find(key) != nullptr) Fail(Member(APath, key), "a true-or-false property has no range");
    } else {
      const TJsonValue* minimum = property.Find("minimum");
      const TJsonValue* maximum = property.Find("maximum");
      // A volume starts from the range and step of the default card's render volume, and the JSON
      // may replace each part on its own. MUX_SOURCE has no such start and must give both ends.
      if (out.Id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
        const TkyxVirtualCardNodeProperty& volume =
            FDefaults.Filters[CkyxVirtualCard_TopologyFilter].Nodes[CkyxVirtualCard_TopoNodeRenderVolume].Properties.at(0);
        out.Minimum = volume.Minimum;
        out.Maximum = volume.Maximum;
        out.Step = volume.Step;
      } else if (minimum == nullptr || maximum == nullptr) {
        Fail(APath, "the range (\"minimum\" and \"maximum\") is missing");
      }
      if (minimum != nullptr) out.Minimum = Long(*minimum, Member(APath, "minimum"));
      if (maximum != nullptr) out.Maximum = Long(*maximum, Member(APath, "maximum"));
      if (const TJsonValue* v = property.Find("step")) out.Step = Cardinal(*v, Member(APath, "step"));
      // Checked on the merged range, so a minimum given alone also fails if it lies above the
      // default maximum.
      if (out.Minimum > out.Maximum) Fail(APath, "the minimum is above the maximum");
      if (out.Step == 0) Fail(Member(APath, "step"), "is 0");
    }
    const TJsonValue* channels = property.Find("channels");
    const TJsonValue* master = property.Find("master");
    // The two tests are equal when both keys are present or both are absent, so exactly one of
    // them gets past this line.
    if ((channels == nullptr) == (master == nullptr)) Fail(APath, "give either \"channels\" or \"master\"");
    // Turns one JSON value into the stored number: true becomes 1 and false 0, while other values
    // must lie within the range. It reads out.Minimum and out.Maximum by reference, so it may be
    // called only after they are final.
    const auto value = [&](const TJsonValue& AItem, const std::string& AItemPath) {
      if (isBool) return Bool(AItem, AItemPath) ? 1 : 0;
      const int32_t v = Long(AItem, AItemPath);
      if (v < out.Minimum || v > out.Maximum) Fail(AItemPath, std::to_string(v) + " is outside the range");
      return v;
    };
    if (channels != nullptr) {
      out.PerChannel = true;
      Each(property, APath, "channels", [&](const TJsonValue& AItem, const std::string& AItemPath) {
        out.Values.push_back(value(AItem, AItemPath));
      });
      // An empty array passes through Each without a call, so it has to be caught here.
      if (out.Values.empty()) Fail(Member(APath, "channels"), "lists no channel");
    } else {
      out.PerChannel = false;
      // A master value is stored as a list of one; PerChannel tells it apart from a property with
      // a single channel.
      out.Values = {value(*master, Member(APath, "master"))};
    }
    return out;
  }

  // Turns the named ends of a connection into numbers, using the pins and nodes already read into
  // AFilter.
  KSTOPOLOGY_CONNECTION ConnectionRead(const TkyxVirtualCardFilter& AFilter, const TJsonValue& AValue,
                                       const std::string& APath) {
    const TJsonValue& connection = Object(AValue, APath, {"from", "to"});
    KSTOPOLOGY_CONNECTION out{};
    // Fills in one end. A filter pin becomes KSFILTER_NODE with the pin's number; a node becomes
    // its own number with 0 for its output or 1 and up for an input. From {"node": "A"} to
    // {"node": "B", "input": 2} gives FromNodePin 0 and ToNodePin 2.
    const auto end = [&](const char* AKey, bool AIsTo, uint32_t& ANode, uint32_t& APin) {
      const std::string path = Member(APath, AKey);
      // "input" is accepted at the receiving end only; at "from" it fails as an unknown key.
      const TJsonValue& e = AIsTo ? Object(Required(connection, APath, AKey), path, {"pin", "node", "input"})
                                  : Object(Required(connection, APath, AKey), path, {"pin", "node"});
      const TJsonValue* pin = e.Find("pin");
      const TJsonValue* node = e.Find("node");
      if ((pin == nullptr) == (node == nullptr)) Fail(path, "give either \"pin\" or \"node\"");
      if (pin != nullptr) {
        if (e.Find("input") != nullptr) Fail(Member(path, "input"), "a filter pin has no inputs");
        ANode = KSFILTER_NODE;
        APin = NameFind(AFilter.Pins, String(*pin, Member(path, "pin")), Member(path, "pin"), "pin");
        return;
      }
      ANode = NameFind(AFilter.Nodes, String(*node, Member(path, "node")), Member(path, "node"), "node");
      APin = 0;
      if (AIsTo) {
        // Without "input" the connection goes to the node's first input, which suits a node that
        // has just one.
        APin = 1;
        if (const TJsonValue* input = e.Find("input")) {
          APin = Cardinal(*input, Member(path, "input"));
          if (APin == 0) Fail(Member(path, "input"), "inputs count from 1 (0 is the output)");
        }
      }
    };
    end("from", false, out.FromNode, out.FromNodePin);
    end("to", true, out.ToNode, out.ToNodePin);
    return out;
  }

  // Returns the position of the item with this name. An empty name is never found, even if unnamed
  // items exist, so a reference cannot land on one by accident.
  template <class TItem>
  uint32_t NameFind(const std::vector<TItem>& AItems, const std::string& AName, const std::string& APath,
                    const char* AKind) const {
    for (size_t i = 0; i < AItems.size(); ++i)
      if (AItems[i].Name == AName && !AName.empty()) return static_cast<uint32_t>(i);
    Fail(APath, std::string("no ") + AKind + " is named \"" + AName + "\"");
  }

  // Searches by the filter's reference, not by its "name", which is optional and may repeat.
  uint32_t FilterFind(const TkyxVirtualCardDescription& ACard, const std::string& AReference,
                      const std::string& APath) const {
    for (size_t i = 0; i < ACard.Filters.size(); ++i)
      if (ACard.Filters[i].Reference == AReference) return static_cast<uint32_t>(i);
    Fail(APath, "the card \"" + ACard.Name + "\" has no filter \"" + AReference + "\"");
  }

  // Replaces the names a pin gave by numbers and a link. Only this pin is changed: for two pins to
  // name each other, both need a "physicalConnection" in the file.
  void PendingResolve(const TvcJsonPending& APending) {
    TkyxVirtualCardDescription& card = FCards[APending.Card].Description;
    TkyxVirtualCardPin& pin = card.Filters[APending.Filter].Pins[APending.Pin];
    if (APending.Physical) {
      const TvcJsonRef& ref = *APending.Physical;
      // A reference without a card stays within the pin's own card.
      const TkyxVirtualCardDescription* target = &card;
      if (!ref.Card.empty()) {
        const auto other = std::find_if(FCards.begin(), FCards.end(),
                                        [&](const TkyxVirtualCardJsonCard& c) { return c.Description.Name == ref.Card; });
        if (other == FCards.end()) Fail(Member(ref.Path, "card"), "no card is named \"" + ref.Card + "\"");
        target = &other->Description;
      }
      const uint32_t filter = FilterFind(*target, ref.Filter, Member(ref.Path, "filter"));
      const TkyxVirtualCardFilter& f = target->Filters[filter];
      pin.PhysicalConnectionPin = NameFind(f.Pins, ref.Name, Member(ref.Path, "pin"), "pin");
      // The link is made from the target's card name, filter number and filter, so it can be built
      // only once all three are known.
      pin.PhysicalConnectionLink = kyxVirtualCard_SymbolicLink(target->Name, filter, f);
    }
    for (const TvcJsonRef& ref : APending.PathNodes) {
      const uint32_t filter = FilterFind(card, ref.Filter, Member(ref.Path, "filter"));
      // Stored as filter and node numbers in the order of the file: the third node of the first
      // filter becomes {0, 2}.
      pin.PathNodes.push_back({filter, NameFind(card.Filters[filter].Nodes, ref.Name, Member(ref.Path, "node"), "node")});
    }
  }

  void QuirkRead(size_t ACard, const TJsonValue& AValue, const std::string& APath) {
    // Node requests reach the filter without their pin, so a quirk names no
    // pin: one that did would never match.
    const TJsonValue& quirk = Object(AValue, APath, {"kind", "filter", "node", "property", "value"});
    TvcJsonPendingQuirk out;
    out.Card = ACard;
    out.Path = APath;
    // Choice deals in uint32_t, so the enumerators are cast on the way in and the result is cast
    // back.
    out.Quirk.Kind = static_cast<TkyxVirtualCardQuirkKind>(
        Choice(Required(quirk, APath, "kind"), Member(APath, "kind"),
               {{"NodeGetFails", static_cast<uint32_t>(TkyxVirtualCardQuirkKind::NodeGetFails)},
                {"NodeSetFails", static_cast<uint32_t>(TkyxVirtualCardQuirkKind::NodeSetFails)}}));
    out.Filter = String(Required(quirk, APath, "filter"), Member(APath, "filter"));
    if (const TJsonValue* v = quirk.Find("node")) out.Node = String(*v, Member(APath, "node"));
    // Set and Id are filled in together; without the key both keep their initial values.
    if (const TJsonValue* v = quirk.Find("property")) {
      out.Quirk.Set = KSPROPSETID_Audio;
      out.Quirk.Id = PropertyId(*v, Member(APath, "property"));
    }
    if (const TJsonValue* v = quirk.Find("value")) out.Quirk.Value = FailureCode(*v, Member(APath, "value"));
    FQuirks.push_back(std::move(out));
  }

  // Completes the queued quirk in place and then copies it to its card, so a card's quirks keep
  // the order of the file. If no node is named, Quirk.Node keeps its initial value.
  void QuirkResolve(TvcJsonPendingQuirk& AQuirk) {
    TkyxVirtualCardDescription& card = FCards[AQuirk.Card].Description;
    const uint32_t filter = FilterFind(card, AQuirk.Filter, Member(AQuirk.Path, "filter"));
    AQuirk.Quirk.Filter = filter;
    if (AQuirk.Node)
      AQuirk.Quirk.Node = NameFind(card.Filters[filter].Nodes, *AQuirk.Node, Member(AQuirk.Path, "node"), "node");
    card.Quirks.push_back(AQuirk.Quirk);
  }

  // Put in front of each message from Fail; it is a file path or the name the caller gave the
  // text.
  std::string FSource;
  // The default card, made once: pins start from its pins (their links to
  // other pins are cleared, so its name does not matter), a volume from its
  // volume range.
  const TkyxVirtualCardDescription FDefaults;
  // Cards in the order of the file. The positions kept in the two queues below index into this
  // list, so no card may be removed or reordered before they are resolved.
  std::vector<TkyxVirtualCardJsonCard> FCards;
  std::vector<TvcJsonPending> FPending;
  std::vector<TvcJsonPendingQuirk> FQuirks;
  // Null until Guid meets its first name.
  std::unique_ptr<TkyxGUIDNames> FNames;
};

}  // namespace

// Parses cards from a text in memory. ASource appears in messages only and need not be a file.
std::vector<TkyxVirtualCardJsonCard> kyxVirtualCard_JsonParse(const std::string& AText, const std::string& ASource) {
  TJsonValue root;
  try {
    root = JsonParse(AText, ASource);
  } catch (const EJsonError& e) {
    // Syntax errors are rethrown in the reader's own type, so a caller handles one exception for
    // bad JSON and for bad content. The message is passed on without a prefix.
    throw EkyxVirtualCardJsonError(e.Message());
  }
  // Outside the try block, because Fail already throws the right type. The reader is a temporary,
  // as it serves a single Read.
  return TvcJsonReader(ASource).Read(root);
}

// The same for a file, whose path also serves as the source in messages. A failure that
// JsonLoadFromFile reports as EJsonError is translated too.
std::vector<TkyxVirtualCardJsonCard> kyxVirtualCard_JsonLoad(const std::string& APath) {
  TJsonValue root;
  try {
    root = JsonLoadFromFile(APath);
  } catch (const EJsonError& e) {
    throw EkyxVirtualCardJsonError(e.Message());
  }
  return TvcJsonReader(APath).Read(root);
}

}  // namespace kyx
